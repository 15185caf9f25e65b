#include "engine/text/PDFToText.h"

#include "engine/EngineReport.h"
#include "engine/text/OfficeDocuments.h"
#include "engine/text/OfficeTextWriters.h"
#include "engine/text/RtfWriter.h"
#include "engine/text/WordDocWriter.h"
#include "engine/topdf/OutputWriter.h"

#include "KVLUtil.h"
#include "PlatformIO.h"
#include "PlatformOutputFile.h"
#include "XError.h"
#include "XErrorCodes.h"
#include "pdfrender/PdfRenderDocument.h"
#include "textprint/StyledText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Decodes one UTF-8 character at `i` (advancing it); a damaged sequence gives U+FFFD and one byte.
uint32_t NextCodePoint(std::string_view text, size_t& i)
{
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t value = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return value;
}

bool IsTrimmed(uint32_t c)
{
    // White space and line ends by a fixed table (the locale plays no part), and the object replacement
    // character.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
        c == 0xFFFC;
}

bool IsSafeName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

// One written unit: the text of one page or of the pages collected, plain or styled.
struct TextUnit {
    bool started = false;
    std::string plain;
    StyledText styled;
};

// Appends a page to the unit: a line break goes between pages unless the text so far ends with one.
void AppendPage(TextUnit& unit, std::string page, StyledText styledPage, bool styled)
{
    if (!styled) {
        if (unit.started && !unit.plain.empty() && unit.plain.back() != '\n')
            unit.plain += '\n';
        unit.plain += page;
    } else {
        std::vector<StyledParagraph>& paragraphs = unit.styled.paragraphs;
        if (unit.started && !paragraphs.empty()) {
            const StyledParagraph& last = paragraphs.back();
            bool empty = true;
            for (const StyledRun& run : last.runs)
                empty = empty && run.text.empty();
            if (empty) // the text ended with a line break
                paragraphs.pop_back();
        }
        for (StyledParagraph& paragraph : styledPage.paragraphs)
            paragraphs.push_back(std::move(paragraph));
    }
    unit.started = true;
}

bool NeedsStyle(int32_t kind)
{
    return kind == PDFToTextRTF || kind == PDFToTextRTFD || kind == PDFToTextOfficeOpenXML ||
        kind == PDFToTextOpenDocument || kind == PDFToTextWord;
}

void ReportWriteFailure(const std::filesystem::path& path, int error, const std::string& text = {})
{
    EngineReport(path, "cannot be written: " + (text.empty() ? std::string(std::strerror(error)) : text));
}

// A new file named `name`.`extension` in `folder`, written piece by piece: the name is claimed when the
// file is opened, the bytes go into a temporary file beside it, and Finish replaces the claim with the complete
// file. A failed step reports once and leaves nothing of ours; a file never finished is discarded.
class ClaimedOutput {
public:
    ClaimedOutput(const std::filesystem::path& folder, const std::string& name, const std::string& extension)
        : m_Claim(CreateUniqueFile(folder, name, extension))
    {
        if (!m_Claim.isOpen()) {
            ReportWriteFailure(folder / name, m_Claim.error());
            m_Failed = true;
            return;
        }
        m_Output.emplace(m_Claim.path());
        if (!m_Output->IsOpen())
            Fail(m_Output->Error(), m_Output->ErrorText());
    }
    ~ClaimedOutput()
    {
        if (!m_Failed && !m_Finished)
            m_Claim.Discard();
    }
    ClaimedOutput(const ClaimedOutput&) = delete;
    ClaimedOutput& operator=(const ClaimedOutput&) = delete;

    bool Failed() const { return m_Failed; }

    bool Append(std::string_view bytes)
    {
        if (m_Failed)
            return false;
        const PlatformIOResult wrote = PlatformWriteAll(m_Output->Fd(), bytes.data(), bytes.size());
        if (wrote != PlatformIOResult::kDone)
            Fail(wrote == PlatformIOResult::kShortCount ? ENOSPC : errno);
        return !m_Failed;
    }

    bool Finish()
    {
        if (m_Failed)
            return false;
        if (!m_Output->Commit(PlatformOutputFile::Replace)) {
            Fail(m_Output->Error(), m_Output->ErrorText());
            return false;
        }
        m_Claim.Close();
        m_Finished = true;
        return true;
    }

private:
    void Fail(int error, const std::string& text = {})
    {
        ReportWriteFailure(m_Claim.path(), error != 0 ? error : EIO, text);
        m_Output.reset();
        m_Claim.Discard();
        m_Failed = true;
    }

    KVLUniqueFile m_Claim;
    std::optional<PlatformOutputFile> m_Output;
    bool m_Failed = false;
    bool m_Finished = false;
};

// Writes `bytes` into a new file named `name`.`extension` in `folder`. False, with nothing of ours left, when
// any step fails.
bool WriteClaimedFile(const std::filesystem::path& folder, const std::string& name, const std::string& extension,
    const std::string& bytes)
{
    ClaimedOutput output(folder, name, extension);
    return output.Append(bytes) && output.Finish();
}

// An RTFD package: a folder `name`.`extension` holding "TXT.rtf", made complete under a hidden name beside it
// and moved into place by renameat2(RENAME_NOREPLACE), so an item that appears meanwhile is never replaced
// (the next free name is taken then).
bool WriteRTFDPackage(
    const std::filesystem::path& folder, const std::string& name, const std::string& extension, const std::string& rtf)
{
    std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        ReportWriteFailure(folder / name, errno);
        return false;
    }
    const std::filesystem::path staging = pattern;
    auto fail = [&](const std::filesystem::path& what, int error) {
        ReportWriteFailure(what, error != 0 ? error : EIO);
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored); // the folder this call made
        return false;
    };
    {
        PlatformOutputFile output(staging / "TXT.rtf");
        if (!output.IsOpen())
            return fail(staging / "TXT.rtf", output.Error());
        const PlatformIOResult wrote = PlatformWriteAll(output.Fd(), rtf.data(), rtf.size());
        if (wrote != PlatformIOResult::kDone)
            return fail(folder / name, wrote == PlatformIOResult::kShortCount ? ENOSPC : errno);
        if (!output.Commit(PlatformOutputFile::NoReplace))
            return fail(folder / name, output.Error());
    }
    // mkdtemp made the folder 0700; a package gets a plain folder's permissions.
    if (chmod(staging.c_str(), 0777 & ~CurrentUmask()) != 0)
        return fail(folder / name, errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path target = GetUniqueFileURL(folder, name, extension, false);
        if (target.empty())
            break;
        if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            return fail(target, errno);
    }
    return fail(folder / name, EEXIST);
}

} // namespace

bool PDFPageTextCounts(std::string_view text)
{
    size_t units = 0;
    bool content = false;
    size_t i = 0;
    while (i < text.size()) {
        const uint32_t c = NextCodePoint(text, i);
        units += c >= 0x10000 ? 2 : 1;
        content = content || !IsTrimmed(c);
        if (units > 19 || content)
            return true;
    }
    return false;
}

std::string PDFToTextPageName(const std::string& base, int64_t page, int64_t pageCount)
{
    size_t digits = 1;
    for (int64_t n = pageCount; n >= 10; n /= 10)
        ++digits;
    std::string number = std::to_string(page);
    if (number.size() < digits)
        number.insert(0, digits - number.size(), '0');
    return base + "-" + number;
}

namespace {

// Appends the UTF-16LE units of UTF-8 `text` to `out`; damaged UTF-8 becomes U+FFFD.
void AppendUTF16LE(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size() * 2);
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    size_t i = 0;
    while (i < text.size()) {
        const uint32_t c = NextCodePoint(text, i);
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
}

} // namespace

std::string UTF16LEWithByteOrderMark(std::string_view text)
{
    std::string out = "\xFF\xFE";
    AppendUTF16LE(out, text);
    return out;
}

XPDFToTextConverter::XPDFToTextConverter(const PDFToTextConversionOptions& settings) : options(settings)
{
    PdfOpenStatus status = PdfOpenStatus::Failed;
    std::string why;
    document = PdfRenderDocument::Open(options.sourceURL.string(), &status, &why);
    if (!document) {
        EngineReport(options.sourceURL, "not a PDF that can be read: " + why);
        throw XError(XErrorCodes::kPDFToTextOpen);
    }
    if (document->IsLocked() && options.password)
        document->Unlock(*options.password); // a refused password leaves it locked: no text
    if (document->IsLocked())
        EngineReport(options.sourceURL,
            options.password ? "the PDF is locked: " + document->PasswordRefusal(*options.password)
                             : "the PDF is locked and no password was given");
}

XPDFToTextConverter::~XPDFToTextConverter()
{
    ReleasePDFToTextDocument(document);
}

void ReleasePDFToTextDocument(std::unique_ptr<PdfRenderDocument>& document)
{
    document.reset();
}

bool XPDFToTextConverter::Run()
{
    const int32_t kind = options.documentType;
    if (kind == PDFToTextWord && !CanWriteDOC()) {
        EngineReport(options.sourceURL, std::string(kWordNeedsOffice) + ": no text is converted");
        return false;
    }
    std::string base;
    if (options.baseName) {
        base = *options.baseName;
    } else {
        bool ok = false;
        base = URLFileStemString(options.sourceURL, ok);
    }
    const std::string extension = options.extension.value_or("");
    if (!IsSafeName(base) || extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos) {
        EngineReport(options.sourceURL, "the output name is not a file name");
        return false;
    }

    // The page range.
    const int64_t n = document->PageCount();
    int64_t first = 1;
    int64_t last = n;
    const auto noSuchPage = [&] {
        if (!document->IsLocked()) // a locked document said so
            EngineReport(options.sourceURL,
                "the document has no page " + std::to_string(options.startPage) + " (it has " + std::to_string(n) +
                    ")");
        return false;
    };
    if (options.pageRangeKind == PageRangeOne) {
        if (options.startPage < 1 || options.startPage > n)
            return noSuchPage();
        first = last = options.startPage;
    } else if (options.pageRangeKind == PageRangeSpan) {
        if (options.startPage < 1 || options.startPage > n)
            return noSuchPage();
        first = options.startPage;
        last = options.endPage > n || options.endPage < 1 ? n : options.endPage;
    }

    const bool styled = NeedsStyle(kind);
    const bool perPage = options.onePerPage != 0;
    auto write = [&](const std::string& name, const TextUnit& unit) {
        switch (kind) {
        case PDFToTextPlainUTF8: return WriteClaimedFile(options.destinationURL, name, extension, unit.plain);
        case PDFToTextPlainUTF16:
            return WriteClaimedFile(options.destinationURL, name, extension, UTF16LEWithByteOrderMark(unit.plain));
        case PDFToTextRTF: return WriteClaimedFile(options.destinationURL, name, extension, WriteRTF(unit.styled));
        case PDFToTextRTFD: return WriteRTFDPackage(options.destinationURL, name, extension, WriteRTF(unit.styled));
        case PDFToTextOfficeOpenXML:
        case PDFToTextOpenDocument: {
            const std::optional<std::string> bytes =
                kind == PDFToTextOfficeOpenXML ? WriteDOCX(unit.styled) : WriteODT(unit.styled);
            if (!bytes) {
                EngineReport(options.destinationURL / name, "cannot be written: the document could not be made");
                return false;
            }
            return WriteClaimedFile(options.destinationURL, name, extension, *bytes);
        }
        case PDFToTextWord: {
            std::string why;
            const std::optional<std::string> bytes = WriteDOC(unit.styled, &why);
            if (!bytes) {
                EngineReport(options.destinationURL / name, "cannot be written: " + why);
                return false;
            }
            return WriteClaimedFile(options.destinationURL, name, extension, *bytes);
        }
        default: return true; // an output kind that writes nothing
        }
    };

    bool found = false;
    bool writeFailed = false;
    TextUnit collected;
    // Plain text for all pages goes to its file page by page, so that a long document's text is never held
    // whole; the file is claimed at the first page with text.
    const bool streamed = !perPage && (kind == PDFToTextPlainUTF8 || kind == PDFToTextPlainUTF16);
    std::optional<ClaimedOutput> stream;
    bool streamEndsLine = true; // whether the text written so far is empty or ends with a line break
    std::string encoded;
    for (int64_t p = first; p <= last; ++p) {
        if (options.progress.isConversionCancelled && options.progress.isConversionCancelled())
            break;
        if (options.progress.onPage)
            options.progress.onPage(static_cast<long>(p));
        std::string plain;
        StyledText styledPage;
        if (styled) {
            std::optional<StyledText> text = document->PageStyledTextWithGaps(static_cast<int>(p), "\t");
            if (!text)
                continue;
            styledPage = std::move(*text);
            plain = styledPage.PlainText();
        } else {
            std::optional<std::string> text = document->PageTextWithGaps(static_cast<int>(p), " ");
            if (!text)
                continue;
            plain = std::move(*text);
        }
        if (!PDFPageTextCounts(plain))
            continue;
        found = true;
        if (streamed) {
            if (!stream) {
                stream.emplace(options.destinationURL, base, extension);
                encoded = kind == PDFToTextPlainUTF16 ? "\xFF\xFE" : "";
            }
            // A line break goes between pages unless the text so far ends with one (as AppendPage does).
            if (!streamEndsLine)
                plain.insert(plain.begin(), '\n');
            streamEndsLine = plain.back() == '\n';
            if (kind == PDFToTextPlainUTF16) {
                AppendUTF16LE(encoded, plain);
            } else if (encoded.empty()) {
                encoded = std::move(plain);
            } else {
                encoded += plain;
            }
            const bool wrote = stream->Append(encoded);
            encoded.clear();
            if (!wrote) {
                writeFailed = true;
                break; // reported; nothing of the file is left
            }
        } else if (perPage) {
            TextUnit unit;
            AppendPage(unit, std::move(plain), std::move(styledPage), styled);
            const std::string name = p == 1 && last == 1 ? base : PDFToTextPageName(base, p, n);
            if (!write(name, unit))
                writeFailed = true;
        } else {
            AppendPage(collected, std::move(plain), std::move(styledPage), styled);
        }
    }
    if (stream && !writeFailed && !stream->Finish())
        writeFailed = true;
    if (!streamed && !perPage && found && !write(base, collected))
        writeFailed = true;
    if (!found && !document->IsLocked() && n > 0)
        EngineReport(options.sourceURL, "no page of the range holds text: nothing is written");
    return found && !writeFailed;
}

bool ConvertPDFToText(PDFToTextConversionOptions* options)
{
    if (options == nullptr)
        return false;
    EngineReportScope report(&options->messages);
    PlatformInputFiles inputs({options->sourceURL});
    try {
        XPDFToTextConverter converter(*options);
        return converter.Run();
    } catch (const XError&) {
        return false; // the converter said why
    } catch (const std::bad_alloc&) {
        EngineReport(options->sourceURL, "not enough memory to convert the text");
        return false;
    }
}
