/*
 * Parses the PDF that cairo has just written and accepts only the exact layout it expects. That
 * layout is a startxref at the end, one classic cross-reference section starting at object 0, a
 * trailer whose /Size matches that section, a Catalog, and a Pages object with a /Kids list.
 * ReadCairoFile fills a CairoFile in that order, and each step uses the offsets found by the steps
 * before it. ReadObject then fetches single objects by their offsets. Any deviation fails with a
 * short reason in `why`, and no repair is attempted.
 */
#include "cairo/PdfCairoFile.h"

#include "PlatformIO.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

// Resizes out to exactly length bytes; the result is true only when all of them were read.
bool ReadAt(int fd, int64_t offset, size_t length, std::string& out)
{
    out.resize(length);
    return PlatformReadAllAt(fd, out.data(), length, offset) == PlatformIOResult::kDone;
}

// Skips blanks only, then parses a decimal integer (from_chars also takes a leading minus). pos
// moves past the number only on success.
bool ParseInt(std::string_view text, size_t& pos, int64_t& value)
{
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    const char* begin = text.data() + pos;
    auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || ptr == begin)
        return false;
    pos += static_cast<size_t>(ptr - begin);
    return true;
}

// Matches `what` literally at pos and moves past it; near the end the substring is shorter, so the
// match fails.
bool Expect(std::string_view text, size_t& pos, std::string_view what)
{
    if (text.substr(pos, what.size()) != what)
        return false;
    pos += what.size();
    return true;
}

// "n 0 R" at pos, after optional blanks.
bool ParseReference(std::string_view text, size_t& pos, int64_t& number)
{
    return ParseInt(text, pos, number) && Expect(text, pos, " 0 R");
}

// Value of "key n 0 R" inside a dictionary text.
bool FindReference(std::string_view dict, std::string_view key, int64_t& number)
{
    // Only the first occurrence of the key is tried. A key given with its trailing blank, such as
    // "/Pages ", does not match "/PagesX".
    size_t at = dict.find(key);
    if (at == std::string_view::npos)
        return false;
    size_t pos = at + key.size();
    return ParseReference(dict, pos, number);
}

} // namespace

bool ReadObject(int fd, const CairoFile& file, int64_t number, std::string& text, std::string& why)
{
    // Object 0, free entries (offset -1) and numbers beyond the table are refused.
    if (number <= 0 || number >= static_cast<int64_t>(file.offsets.size()) || file.offsets[number] < 0) {
        why = "object " + std::to_string(number) + " is not in the cross-reference table";
        return false;
    }
    int64_t offset = file.offsets[number];
    // An object cannot run into the cross-reference section, so reads stop at xrefOffset.
    int64_t limit = file.xrefOffset - offset;
    std::string head = std::to_string(number) + " 0 obj\n";
    // Reads grow from 4096 to 16384, 65536 and so on, each starting again at the object's offset,
    // until "\nendobj\n" appears or the limit is reached.
    size_t chunk = 4096;
    for (;;) {
        size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), limit));
        if (!ReadAt(fd, offset, take, text)) {
            why = "cannot read object " + std::to_string(number);
            return false;
        }
        // The offset must land exactly on "n 0 obj\n"; any generation other than 0 is refused
        // here.
        if (text.compare(0, head.size(), head) != 0) {
            why = "object " + std::to_string(number) + " is not where the cross-reference table says";
            return false;
        }
        size_t end = text.find("\nendobj\n");
        if (end != std::string::npos) {
            // The text is kept through the closing "\nendobj\n", whose 8 bytes end it.
            text.resize(end + 8);
            return true;
        }
        if (static_cast<int64_t>(take) >= limit) {
            why = "object " + std::to_string(number) + " has no end";
            return false;
        }
        chunk *= 4;
    }
}

bool ReadCairoFile(int fd, int64_t length, CairoFile& file, std::string& why)
{
    file.length = length;
    // The last 1024 bytes, or the whole file when it is shorter, must hold startxref, its offset
    // and the %%EOF line.
    int64_t tailStart = std::max<int64_t>(0, length - 1024);
    std::string tail;
    if (!ReadAt(fd, tailStart, static_cast<size_t>(length - tailStart), tail)) {
        why = "cannot read the end of the file";
        return false;
    }
    size_t at = tail.rfind("startxref\n");
    if (at == std::string::npos) {
        why = "no startxref";
        return false;
    }
    size_t pos = at + 10;
    // The offset must be followed by "\n%%EOF\n" ending exactly at the file's end, and it must
    // point inside the file before the startxref keyword.
    if (!ParseInt(tail, pos, file.xrefOffset) || !Expect(tail, pos, "\n%%EOF\n") || pos != tail.size() ||
        file.xrefOffset <= 0 || file.xrefOffset >= tailStart + static_cast<int64_t>(at)) {
        why = "unexpected end of file";
        return false;
    }
    std::string section;
    if (!ReadAt(fd, file.xrefOffset, static_cast<size_t>(length - file.xrefOffset), section)) {
        why = "cannot read the cross-reference table";
        return false;
    }
    pos = 0;
    int64_t first = 0, count = 0;
    // Only a single subsection "xref\n0 count\n" is accepted. count must exceed 1, and the bytes
    // left must hold count entries of 20 bytes each, so the loop below never reads past the
    // section.
    if (!Expect(section, pos, "xref\n") || !ParseInt(section, pos, first) || first != 0 ||
        !ParseInt(section, pos, count) || !Expect(section, pos, "\n") || count <= 1 ||
        static_cast<uint64_t>(count) > (section.size() - pos) / 20) {
        why = "not a classic cross-reference table";
        return false;
    }
    file.offsets.assign(static_cast<size_t>(count), -1);
    for (int64_t i = 0; i < count; ++i) {
        std::string_view entry(section.data() + pos, 20);
        pos += 20;
        // Each entry is 10 offset digits, a blank, 5 generation digits, a blank, the type letter,
        // a blank and a newline. Only in-use 'n' entries get an offset, and that offset must be
        // positive and lie before the table.
        if (entry[10] != ' ' || entry[16] != ' ' || entry[18] != ' ' || entry[19] != '\n') {
            why = "damaged cross-reference entry";
            return false;
        }
        if (entry[17] != 'n')
            continue;
        int64_t offset = 0;
        auto [ptr, ec] = std::from_chars(entry.data(), entry.data() + 10, offset);
        if (ec != std::errc() || ptr != entry.data() + 10 || offset <= 0 || offset >= file.xrefOffset) {
            why = "damaged cross-reference entry";
            return false;
        }
        file.offsets[static_cast<size_t>(i)] = offset;
    }
    std::string_view trailer(section.data() + pos, section.size() - pos);
    size_t tpos = 0;
    // The trailer must begin exactly with "trailer\n<< /Size ", its size must equal the entry
    // count, and it must name a /Root reference.
    if (!Expect(trailer, tpos, "trailer\n<< /Size ") || !ParseInt(trailer, tpos, file.size) || file.size != count ||
        !FindReference(trailer, "/Root ", file.root)) {
        why = "unexpected trailer";
        return false;
    }
    std::string catalog;
    if (!ReadObject(fd, file, file.root, catalog, why))
        return false;
    // The Catalog's /Pages reference is written straight into file.pages.
    int64_t& pagesNumber = file.pages;
    if (catalog.find("/Type /Catalog") == std::string::npos || !FindReference(catalog, "/Pages ", pagesNumber)) {
        why = "unexpected catalog";
        return false;
    }
    std::string pages;
    if (!ReadObject(fd, file, pagesNumber, pages, why))
        return false;
    size_t kidsAt = pages.find("/Kids [");
    if (pages.find("/Type /Pages") == std::string::npos || kidsAt == std::string::npos) {
        why = "unexpected page tree";
        return false;
    }
    // After "/Kids [", references are read up to the closing bracket; anything else in the list
    // fails the page tree.
    pos = kidsAt + 7;
    for (;;) {
        while (pos < pages.size() && pages[pos] == ' ')
            ++pos;
        if (pos < pages.size() && pages[pos] == ']')
            break;
        int64_t kid = 0;
        if (!ParseReference(pages, pos, kid)) {
            why = "unexpected page tree";
            return false;
        }
        file.kids.push_back(kid);
    }
    return true;
}
