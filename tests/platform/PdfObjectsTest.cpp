/*
 * Tests the low-level PDF object reader: opening with passwords, decoding streams through filter
 * chains under a byte limit, finding inline images in page content, opening only a stretch of the
 * page tree, and reading pages a few at a time with PdfPageSequence. The first helpers encode data
 * in the filter formats by hand, so decoding is checked against known input. The later helpers
 * write raw files with hand-computed cross-reference tables or streams, so malformed trees and
 * object streams can be built exactly. Every check of a stretch or sequence compares its pages
 * against a whole file opened with PdfFile::Open.
 */
#include "pdfobjects/PdfObjects.h"

#include "PdfBuilder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string Deflate(const std::string& data)
{
    // compressBound gives the worst-case output size; the string is shrunk to the size compress2
    // reports.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
        static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Two uppercase digits per byte, closed by ">", the end marker that ASCIIHexDecode expects.
std::string Hex(const std::string& data)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// RunLength: literal runs of up to 128 bytes, then EOD.
std::string RunLength(const std::string& data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i += 128) {
        size_t n = std::min<size_t>(128, data.size() - i);
        out += static_cast<char>(n - 1);
        out += data.substr(i, n);
    }
    return out + static_cast<char>(128);
}

// LZW with 9-bit literal codes only: a clear code every 250 literals keeps the width at 9 bits.
std::string Lzw(const std::string& data)
{
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    auto emit = [&](uint32_t code) {
        // Only the low `bits` bits matter (never more than 16 after a shift), so high bits pushed
        // out of the 32-bit buffer are harmless.
        buffer = (buffer << 9) | code;
        bits += 9;
        while (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    };
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 250 == 0)
            emit(256);
        emit(static_cast<unsigned char>(data[i]));
    }
    // 257 is the end-of-data code, after a first clear code 256.
    emit(257);
    // The last partial byte is padded with zero bits at its low end.
    if (bits > 0)
        out += static_cast<char>((buffer << (8 - bits)) & 0xFF);
    return out;
}

// PNG "Up" prediction (predictor 12) of rows of `columns` bytes.
std::string PredictUp(const std::string& data, size_t columns)
{
    std::string out;
    for (size_t row = 0; row * columns < data.size(); ++row) {
        out += '\x02';
        for (size_t c = 0; c < columns; ++c) {
            unsigned char above = row == 0 ? 0 : static_cast<unsigned char>(data[(row - 1) * columns + c]);
            out += static_cast<char>(static_cast<unsigned char>(data[row * columns + c]) - above);
        }
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// One stream under test: its dictionary entries, the encoded data, and the format and bytes the
// reader should return.
struct StreamCase {
    const char* name;
    std::string entries;
    std::string data;
    PdfStreamFormat format;
    std::string expected;
};

TEST(PdfObjects, StreamFormats)
{
    std::string samples;
    for (int i = 0; i < 600; ++i)
        samples += static_cast<char>((i * 7 + i / 13) & 0xFF);
    // DCT data is passed through without decoding, so bytes that only look like a JPEG are enough.
    const std::string jpeg = "\xFF\xD8\xFF\xE0 not really a JPEG \xFF\xD9";
    const std::string globals = "global segments";
    const StreamCase cases[] = {
        {"no filter", "", samples, PdfStreamFormat::Raw, samples},
        {"Flate", "/Filter /FlateDecode", Deflate(samples), PdfStreamFormat::Raw, samples},
        {"AHx then Fl", "/Filter [/ASCIIHexDecode /FlateDecode]", Hex(Deflate(samples)), PdfStreamFormat::Raw, samples},
        {"RunLength", "/Filter /RunLengthDecode", RunLength(samples), PdfStreamFormat::Raw, samples},
        {"LZW with predictor 12", "/Filter /LZWDecode /DecodeParms << /Predictor 12 /Columns 20 >>",
            Lzw(PredictUp(samples, 20)), PdfStreamFormat::Raw, samples},
        {"DCT", "/Filter /DCTDecode", jpeg, PdfStreamFormat::JPEG, jpeg},
        {"AHx then DCT", "/Filter [/ASCIIHexDecode /DCTDecode]", Hex(jpeg), PdfStreamFormat::JPEG, jpeg},
        {"Fl then DCT", "/Filter [/FlateDecode /DCTDecode]", Deflate(jpeg), PdfStreamFormat::JPEG, jpeg},
        {"JPX", "/Filter /JPXDecode", "jp2 box bytes", PdfStreamFormat::JPEG2000, "jp2 box bytes"},
        {"CCITT", "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 /Rows 2 /BlackIs1 true >>", "fax bytes",
            PdfStreamFormat::CCITT, "fax bytes"},
        {"JBIG2", "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals GLOBALS >>", "page segments",
            PdfStreamFormat::JBIG2, "page segments"},
        {"unknown filter", "/Filter /FooDecode", "whatever", PdfStreamFormat::Unsupported, ""},
    };
    TempDir dir;
    // A page that lists every stream as an XObject, plain and encrypted three ways.
    PdfBuilder listed;
    // The globals stream is added first so its object number can replace the GLOBALS placeholder
    // below.
    int listedGlobals = listed.AddStream("", globals);
    std::string xobjects;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string entries = cases[i].entries;
        size_t at = entries.find("GLOBALS");
        if (at != std::string::npos)
            entries.replace(at, 7, std::to_string(listedGlobals) + " 0 R");
        int id = listed.AddStream(entries, cases[i].data);
        // Names S100.. all have three digits, so their text order matches the case order that the
        // key check below expects.
        xobjects += "/S" + std::to_string(100 + i) + " " + std::to_string(id) + " 0 R ";
    }
    listed.AddPage("/Resources << /XObject << " + xobjects + " >> >>", "");
    // The same page written plain and encrypted at revisions 6, 4 and 3, so decoding is checked
    // after decryption too.
    const std::pair<const char*, std::string> listedFiles[] = {
        {"plain", listed.Bytes()},
        {"R6", listed.Encrypted(6, "user", "owner")},
        {"R4", listed.Encrypted(4, "user", "owner")},
        {"R3", listed.Encrypted(3, "user", "owner")},
    };
    for (const auto& [label, bytes] : listedFiles) {
        ASSERT_FALSE(bytes.empty()) << label;
        std::filesystem::path path = dir.WriteFile(std::string("listed-") + label + ".pdf", bytes);
        PdfOpenStatus status;
        std::unique_ptr<PdfFile> file =
            PdfFile::Open(path.string(), std::string(label) == "plain" ? "" : "user", &status);
        ASSERT_EQ(status, PdfOpenStatus::Opened) << label;
        PdfObject xobject = file->PageResources(file->Page(1)).Get("XObject");
        std::vector<std::string> keys = xobject.Keys();
        ASSERT_EQ(keys.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const StreamCase& c = cases[i];
            std::string expected = "S";
            expected += std::to_string(100 + i);
            EXPECT_EQ(keys[i], expected);
            // The 1 MiB limit is far above every case, so none may report limitReached.
            PdfStreamData data = CopyStreamData(xobject.Get(keys[i]), 1 << 20);
            EXPECT_EQ(data.format, c.format) << label << ": " << c.name;
            EXPECT_FALSE(data.limitReached) << label << ": " << c.name;
            if (c.format != PdfStreamFormat::Unsupported) {
                EXPECT_EQ(data.bytes, Bytes(c.expected)) << label << ": " << c.name;
            }
            if (c.format == PdfStreamFormat::CCITT) {
                EXPECT_EQ(data.ccitt.k, -1);
                EXPECT_EQ(data.ccitt.columns, 16);
                EXPECT_EQ(data.ccitt.rows, 2);
                EXPECT_TRUE(data.ccitt.blackIs1);
                // Neither of these two flags is in the DecodeParms, so they show the reader's
                // defaults.
                EXPECT_TRUE(data.ccitt.endOfBlock);
                EXPECT_FALSE(data.ccitt.encodedByteAlign);
            }
            if (c.format == PdfStreamFormat::JBIG2) {
                EXPECT_EQ(data.jbig2Globals, Bytes(globals)) << label;
            }
        }
    }
}

TEST(PdfObjects, OpenAndPasswords)
{
    PdfBuilder builder;
    builder.AddPage("", "");
    builder.AddPage("", "");
    TempDir dir;
    std::filesystem::path locked = dir.WriteFile("locked.pdf", builder.Encrypted(6, "user", "owner"));
    PdfOpenStatus status;
    // Failing opens return null and report Locked for a missing or wrong password.
    EXPECT_EQ(PdfFile::Open(locked.string(), "", &status), nullptr);
    EXPECT_EQ(status, PdfOpenStatus::Locked);
    EXPECT_EQ(PdfFile::Open(locked.string(), "wrong", &status), nullptr);
    EXPECT_EQ(status, PdfOpenStatus::Locked);
    // The owner password opens the file as well as the user password.
    std::unique_ptr<PdfFile> file = PdfFile::Open(locked.string(), "owner", &status);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->PageCount(), 2);
    // Pages are numbered from 1, so 0 and 3 are out of range for two pages.
    EXPECT_TRUE(file->Page(0).IsNone());
    EXPECT_TRUE(file->Page(3).IsNone());
    EXPECT_TRUE(file->Page(2).IsDictionary());
    EXPECT_NE(file->Page(1).Id(), file->Page(2).Id());

    std::filesystem::path junk = dir.WriteFile("junk.pdf", "not a pdf at all");
    EXPECT_EQ(PdfFile::Open(junk.string(), "", &status), nullptr);
    EXPECT_EQ(status, PdfOpenStatus::Failed);
    EXPECT_EQ(PdfFile::Open((dir / "missing.pdf").string(), "", &status), nullptr);
    EXPECT_EQ(status, PdfOpenStatus::Failed);
}

TEST(PdfObjects, FlateBombStopsAtTheNeed)
{
    // 1 GiB of zeros deflated (about 1 MB); read for a 1 MiB need.
    std::string compressed;
    z_stream z{};
    deflateInit(&z, 9);
    std::string zeros(1 << 20, '\0');
    std::string chunk(1 << 16, '\0');
    // 1024 chunks of 1 MiB of zeros go through one deflate stream, and only the last call finishes
    // it.
    for (int i = 0; i < 1024; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
        // deflate is called again while it fills the whole output chunk, because a full chunk
        // means more output may be pending.
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            compressed.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    PdfBuilder builder;
    int bomb = builder.AddStream("/Filter /FlateDecode", compressed);
    builder.AddPage("/Resources << /XObject << /B " + std::to_string(bomb) + " 0 R >> >>", "");
    TempDir dir;
    std::filesystem::path path = dir.WriteFile("bomb.pdf", builder.Bytes());
    PdfOpenStatus status;
    std::unique_ptr<PdfFile> file = PdfFile::Open(path.string(), "", &status);
    ASSERT_NE(file, nullptr);
    PdfStreamData data = CopyStreamData(file->PageResources(file->Page(1)).Get("XObject").Get("B"), 1 << 20);
    EXPECT_EQ(data.format, PdfStreamFormat::Raw);
    EXPECT_TRUE(data.limitReached);
    // Decoding stops with exactly the 1 MiB needed and limitReached set, rather than expanding the
    // full gigabyte.
    EXPECT_EQ(data.bytes.size(), size_t{1} << 20);
}

TEST(PdfObjects, InlineImages)
{
    std::string flate = Deflate(std::string("\x10\x20\x30", 3));
    // Three inline images: the first has abbreviated keys and hex data, the second
    // Flate-compressed binary data, and the third an image mask whose one data byte is given by
    // /L.
    std::string content = "q 10 0 0 10 0 0 cm\n"
                          "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx /D [1 0] /I true ID 0A0B> EI\n"
                          "Q q BI /W 1 /H 1 /CS /RGB /F [/Fl] /DP null ID " +
        flate +
        " EI Q\n"
        "BI /W 1 /H 1 /IM true /L 1 ID \x80 EI\n";
    PdfBuilder builder;
    builder.AddPage("", content);
    TempDir dir;
    std::filesystem::path path = dir.WriteFile("inline.pdf", builder.Bytes());
    PdfOpenStatus status;
    std::unique_ptr<PdfFile> file = PdfFile::Open(path.string(), "", &status);
    ASSERT_NE(file, nullptr);
    std::vector<PdfObject> images;
    EXPECT_EQ(ScanInlineImages(file->Page(1), 1 << 20, [&](const PdfObject& image) { images.push_back(image); }),
        PdfScanStatus::Scanned);
    ASSERT_EQ(images.size(), 3u);

    EXPECT_EQ(images[0].Get("Width").IntegerValue(), 2);
    EXPECT_EQ(images[0].Get("Height").IntegerValue(), 1);
    EXPECT_EQ(images[0].Get("BitsPerComponent").IntegerValue(), 8);
    // The key names are expanded (W to Width, F to Filter), but the colour-space value G is kept
    // as written.
    EXPECT_TRUE(images[0].Get("ColorSpace").IsNamed("G")); // colour-space abbreviations stay
    EXPECT_TRUE(images[0].Get("Filter").IsNamed("ASCIIHexDecode"));
    EXPECT_EQ(images[0].Get("Decode").Numbers(), (std::vector<double>{1, 0}));
    EXPECT_TRUE(images[0].Get("Interpolate").BooleanValue());
    PdfStreamData first = CopyStreamData(images[0], 1 << 20);
    EXPECT_EQ(first.format, PdfStreamFormat::Raw);
    EXPECT_EQ(first.bytes, (std::vector<uint8_t>{0x0A, 0x0B}));

    EXPECT_TRUE(images[1].Get("ColorSpace").IsNamed("RGB"));
    EXPECT_TRUE(images[1].Get("Filter").ArrayItem(0).IsNamed("FlateDecode"));
    PdfStreamData second = CopyStreamData(images[1], 1 << 20);
    EXPECT_EQ(second.format, PdfStreamFormat::Raw);
    EXPECT_EQ(second.bytes, (std::vector<uint8_t>{0x10, 0x20, 0x30}));

    EXPECT_TRUE(images[2].Get("ImageMask").BooleanValue());
    EXPECT_EQ(CopyStreamData(images[2], 1 << 20).bytes, (std::vector<uint8_t>{0x80}));

    // Content beyond the limit is not scanned.
    images.clear();
    // With a 16-byte limit the content is too large; TooLarge is returned before any image reaches
    // the callback.
    EXPECT_EQ(ScanInlineImages(file->Page(1), 16, [&](const PdfObject& image) { images.push_back(image); }),
        PdfScanStatus::TooLarge);
    EXPECT_TRUE(images.empty());

    // Pages are parsed only when an ID operator is there: the images a page holds are found wherever their ID
    // stands (after delimiters, in a later content stream), and a page without one scans to no image.
    const struct {
        const char* name;
        std::vector<std::string> streams;
        size_t images;
    } pages[] = {
        {"words after delimiters", {"q BI/W 1/H 1/CS/G/BPC 8/F/AHx ID 7f> EI Q"}, 1},
        {"in the second stream", {"0 0 m 10 10 l S", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI"}, 1},
        {"no ID", {"0 0 m 10 10 l S BT (ID) Tj ET /IDX gs"}, 0},
        {"ID parted by the streams' boundary", {"BI /W 1 /H 1 /CS /G /BPC 8 I", "D \x01 EI"}, 0},
    };
    for (const auto& page : pages) {
        PdfBuilder paged;
        std::string refs;
        for (const std::string& stream : page.streams)
            refs += std::to_string(paged.AddStream("", stream)) + " 0 R ";
        const int pageId = paged.AddPage("", "");
        // Replaces the page's dictionary so its /Contents lists every stream of the case, in
        // order.
        paged.Set(pageId, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [" + refs + "] >>");
        std::filesystem::path pagePath = dir.WriteFile("paged.pdf", paged.Bytes());
        std::unique_ptr<PdfFile> pageFile = PdfFile::Open(pagePath.string(), "", &status);
        ASSERT_NE(pageFile, nullptr) << page.name;
        size_t found = 0;
        EXPECT_EQ(
            ScanInlineImages(pageFile->Page(1), 1 << 20, [&](const PdfObject&) { ++found; }), PdfScanStatus::Scanned)
            << page.name;
        EXPECT_EQ(found, page.images) << page.name;
    }

    PdfScanState state;
    // An empty operand stack has no dictionary to pop.
    EXPECT_FALSE(PopDictionaryOperand(&state));
    state.operands.push_back(file->Page(1));
    // The TooLarge scan left `images` empty, so the page's MediaBox array is pushed on top of the
    // page dictionary.
    state.operands.push_back(images.empty() ? file->Page(1).Get("MediaBox") : images[0]);
    // An array on top is refused and stays on the stack; it is popped by hand below.
    EXPECT_FALSE(PopDictionaryOperand(&state)); // an array on top
    state.operands.pop_back();
    // With the dictionary on top it is popped, leaving the stack empty.
    EXPECT_TRUE(PopDictionaryOperand(&state));
    EXPECT_TRUE(state.operands.empty());
}

} // namespace

namespace {

// A PDF of the objects given (object i + 1 each), catalog first, with its cross-reference table.
std::string RawPdf(const std::vector<std::string>& objects)
{
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The /Mark of each page Page() gives for first..last.
std::vector<int64_t> Marks(const PdfFile& file, int64_t first, int64_t last)
{
    std::vector<int64_t> marks;
    for (int64_t n = first; n <= last; ++n)
        marks.push_back(file.Page(n).IsNone() ? -1 : static_cast<int64_t>(file.Page(n).Get("Mark").NumberValue()));
    return marks;
}

} // namespace

TEST(PdfObjects, OpenPagesListsAStretchOfTheTree)
{
    // Pages 1..6 are marked 1..6: [A [1 2]] [B [3 [C [4 5]]]] 6, with A and B passed over by their /Count.
    const auto page = [](int mark) {
        return "<< /Type /Page /MediaBox [0 0 10 10] /Mark " + std::to_string(mark) + " >>";
    };
    // Object 2 is the root with kids 3 (A), 4 (B) and 9; B holds 7 and 8 (C), and C holds 10 and
    // 11. objects[i] is object i + 1, so `c` fills object 8, and pages 1, 2, 3 and 6 are objects
    // 5, 6, 7 and 9.
    const auto tree = [](const std::string& a, const std::string& c) {
        return std::vector<std::string>{"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R] /Count 6 >>",
            "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count " + a + " >>",
            "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 3 >>", "", "", "", c, ""};
    };
    std::vector<std::string> objects = tree("2", "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>");
    objects[4] = page(1);
    objects[5] = page(2);
    objects[6] = page(3);
    objects[8] = page(6);
    objects.push_back(page(4));
    objects.push_back(page(5));
    TempDir dir;
    const auto path = dir.WriteFile("tree.pdf", RawPdf(objects)).string();
    std::unique_ptr<PdfFile> all = PdfFile::Open(path, "");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->PageCount(), 6);
    EXPECT_EQ(Marks(*all, 1, 6), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    // `count` is the PageCount reported for the stretch: page numbers run up to the last page
    // read, but only first..last are read.
    const struct {
        int64_t first, last, count;
        std::vector<int64_t> marks; // pages first - 1 .. last + 1
    } rows[] = {
        {1, 6, 6, {-1, 1, 2, 3, 4, 5, 6, -1}},
        {3, 4, 4, {-1, 3, 4, -1}},
        {4, 5, 5, {-1, 4, 5, -1}},
        {6, 6, 6, {-1, 6, -1}},
        {5, 10, 6, {-1, 5, 6, -1, -1, -1, -1, -1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.first << ".." << row.last);
        std::unique_ptr<PdfFile> stretch = PdfFile::OpenPages(path, "", row.first, row.last);
        ASSERT_TRUE(stretch);
        EXPECT_EQ(stretch->PageCount(), row.count);
        EXPECT_EQ(Marks(*stretch, row.first - 1, row.last + 1), row.marks);
        // Each page of the stretch must be the same object as in the whole file.
        for (int64_t n = row.first; n <= row.count; ++n) {
            EXPECT_EQ(stretch->Page(n).Id(), all->Page(n).Id()) << n;
        }
    }
    // A node that lists its ancestor (a cycle) and a wrong /Count: a stretch, never a hang or a crash.
    objects[7] = "<< /Type /Pages /Kids [10 0 R 4 0 R 11 0 R] /Count 2 >>";
    objects[2] = "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 9 >>";
    const auto hostile = dir.WriteFile("hostile.pdf", RawPdf(objects)).string();
    for (int64_t first : {1, 2, 5}) {
        std::unique_ptr<PdfFile> stretch = PdfFile::OpenPages(hostile, "", first, 8);
        ASSERT_TRUE(stretch);
        EXPECT_LE(stretch->PageCount(), 8);
    }
    // Pages 1..5 are still found in order despite the cycle and the wrong count.
    EXPECT_EQ(Marks(*PdfFile::OpenPages(hostile, "", 1, 8), 1, 5), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST(PdfObjects, PageSequenceHandsOutThePagesOfTheWholeDocument)
{
    const auto page = [](int mark) { return "<< /Type /Page /Parent 2 0 R /Mark " + std::to_string(mark) + " >>"; };
    // [1 [2 [3 4]] 5] under a root node that holds the resources.
    const std::vector<std::string> plain = {"<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 3 0 R 8 0 R] /Count 5 /Resources << /Mark 7 >> >>",
        "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 3 >>", page(1), page(2),
        "<< /Type /Pages /Kids [7 0 R 9 0 R] /Count 2 >>", page(3), page(5), page(4)};
    // Copies the plain objects with object index + 1 replaced, so each case differs from the plain
    // tree in one object.
    const auto with = [&](size_t index, const std::string& object) {
        std::vector<std::string> objects = plain;
        objects[index] = object;
        return objects;
    };
    const struct {
        const char* name;
        std::vector<std::string> objects;
        // The plain tree is the only case expected to be read a page at a time.
        bool stretched; // read a page at a time; otherwise read whole (or refused) as PdfFile::Open reads it
    } cases[] = {
        {"plain", plain, true},
        {"a node listing its ancestor", with(5, "<< /Type /Pages /Kids [7 0 R 2 0 R] /Count 2 >>"), false},
        {"a node listed twice", with(1, "<< /Type /Pages /Kids [4 0 R 3 0 R 6 0 R] /Count 5 >>"), false},
        {"a page listed twice", with(5, "<< /Type /Pages /Kids [7 0 R 4 0 R] /Count 2 >>"), false},
        {"a direct page", with(2, "<< /Type /Pages /Kids [<< /Type /Page /Parent 2 0 R /Mark 9 >> 6 0 R] /Count 3 >>"),
            false},
        {"a kid that is no dictionary", with(2, "<< /Type /Pages /Kids [5 5 0 R 6 0 R] /Count 3 >>"), false},
        {"/Kids that is no array", with(5, "<< /Type /Pages /Kids 7 /Count 2 >>"), false},
        {"a page without /Type", with(6, "<< /Parent 2 0 R /Mark 3 >>"), false},
        {"a node without /Type", with(2, "<< /Kids [5 0 R 6 0 R] /Count 3 >>"), false},
        {"no pages", with(1, "<< /Type /Pages /Kids [] /Count 0 >>"), false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.WriteFile("tree.pdf", RawPdf(c.objects)).string();
        PdfOpenStatus wholeStatus = PdfOpenStatus::Opened;
        PdfOpenStatus status = PdfOpenStatus::Opened;
        std::string wholeReason;
        std::string reason;
        std::unique_ptr<PdfFile> whole = PdfFile::Open(path, "", &wholeStatus, &wholeReason);
        // The sequence must succeed or fail exactly as PdfFile::Open does, with the same status
        // and reason.
        std::unique_ptr<PdfPageSequence> pages = PdfPageSequence::Open(path, "", SIZE_MAX, 1, &status, &reason);
        ASSERT_EQ(pages != nullptr, whole != nullptr);
        EXPECT_EQ(status, wholeStatus);
        EXPECT_EQ(reason, wholeReason);
        if (!whole)
            continue;
        const int64_t count = whole->PageCount();
        ASSERT_EQ(pages->PageCount(), count);
        // Page 0 and count + 1 are out of range and come back as none.
        EXPECT_TRUE(pages->Page(0).IsNone());
        // Taken here before any other page, so the check at the end shows that its reader being
        // given up does not make it unreadable.
        PdfObject first = pages->Page(1);
        for (int64_t n = 1; n <= count; ++n) {
            PdfObject got = pages->Page(n);
            EXPECT_EQ(got.Get("Mark").IntegerValue(), whole->Page(n).Get("Mark").IntegerValue()) << n;
            EXPECT_EQ(got.Id(), whole->Page(n).Id()) << n;
            EXPECT_EQ(pages->PageResources(got).Get("Mark").IntegerValue(),
                whole->PageResources(whole->Page(n)).Get("Mark").IntegerValue())
                << n;
        }
        EXPECT_TRUE(pages->Page(count + 1).IsNone());
        if (c.stretched) {
            // The last page has no resources of its own and takes /Mark 7 from the root node's
            // /Resources.
            EXPECT_EQ(pages->PageResources(pages->Page(count)).Get("Mark").IntegerValue(), 7);
        }
        // Read a page at a time, twice: the walk of the tree, then the pages handed out (1 and the last twice).
        EXPECT_EQ(pages->Whole(), !c.stretched);
        if (c.stretched) {
            // For the plain tree, 5 + 5 + 2 = 12: one reader per page for the walk, one per page
            // handed out, and one more each for page 1 (read before the loop) and the last page
            // (read again above).
            EXPECT_EQ(pages->ReadersOpened(), 2 * count + 2);
        }
        // A page of a reader given up stays readable.
        if (count > 0) {
            EXPECT_EQ(first.Get("Mark").IntegerValue(), 1);
        }
    }

    // A reader that holds every page read so far, and a password needed by each reader.
    PdfBuilder builder;
    for (int i = 0; i < 3; ++i)
        builder.AddPage("", "");
    const std::string locked = dir.WriteFile("locked.pdf", builder.Encrypted(6, "user", "owner")).string();
    PdfOpenStatus status = PdfOpenStatus::Opened;
    // Without a password the sequence fails with Locked, as PdfFile::Open does.
    EXPECT_EQ(PdfPageSequence::Open(locked, "", SIZE_MAX, 1, &status), nullptr);
    EXPECT_EQ(status, PdfOpenStatus::Locked);
    std::unique_ptr<PdfPageSequence> pages = PdfPageSequence::Open(locked, "user", SIZE_MAX, INT64_MAX, &status);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(status, PdfOpenStatus::Opened);
    ASSERT_EQ(pages->PageCount(), 3);
    for (int64_t n = 1; n <= 3; ++n)
        EXPECT_TRUE(pages->Page(n).IsDictionary()) << n;
    // With INT64_MAX as the last argument, the reader that walked the tree also hands out all
    // three pages, so only one is opened.
    EXPECT_EQ(pages->ReadersOpened(), 1); // the reader of the walk of the tree reads on
}

namespace {

// A PDF 1.5 file: object 1 the catalog, objects 2 .. 1 + N the N objects given, kept in an object stream (object
// N + 2) whose header `header` writes from the objects' numbers and offsets, found through a cross-reference
// stream (object N + 3).
std::string ObjectStreamPdf(const std::vector<std::string>& objects,
    const std::function<std::string(const std::vector<std::pair<int, size_t>>&)>& header)
{
    std::string body;
    std::vector<std::pair<int, size_t>> entries;
    for (size_t i = 0; i < objects.size(); ++i) {
        entries.emplace_back(static_cast<int>(i + 2), body.size());
        body += objects[i] + "\n";
    }
    const std::string head = header(entries);
    const int streamNumber = static_cast<int>(objects.size() + 2);
    const int xrefNumber = streamNumber + 1;
    std::string out = "%PDF-1.5\n";
    const size_t catalog = out.size();
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const size_t stream = out.size();
    out += std::to_string(streamNumber) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
        std::to_string(head.size()) + " /Length " + std::to_string(head.size() + body.size()) + " >>\nstream\n" + head +
        body + "\nendstream\nendobj\n";
    const size_t xref = out.size();
    std::string rows;
    const auto row = [&](int type, uint32_t field, uint16_t index) {
        rows += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += static_cast<char>((field >> shift) & 0xFF);
        rows += static_cast<char>(index >> 8);
        rows += static_cast<char>(index & 0xFF);
    };
    // Entry 0 is free; the objects of the stream are type 2 with the stream's number and their
    // index in it; the stream and the cross-reference stream itself are type 1 at their offsets.
    row(0, 0, 0xFFFF);
    row(1, static_cast<uint32_t>(catalog), 0);
    for (size_t i = 0; i < objects.size(); ++i)
        row(2, static_cast<uint32_t>(streamNumber), static_cast<uint16_t>(i));
    row(1, static_cast<uint32_t>(stream), 0);
    row(1, static_cast<uint32_t>(xref), 0);
    out += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xrefNumber + 1) +
        " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
        "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Writes "number offset " pairs in the order given, the header a valid object stream starts with.
std::string InOrder(const std::vector<std::pair<int, size_t>>& entries)
{
    std::string head;
    for (const auto& [number, offset] : entries)
        head += std::to_string(number) + " " + std::to_string(offset) + " ";
    return head;
}

} // namespace

TEST(PdfObjects, PageSequenceReadsObjectsOfObjectStreams)
{
    // Objects 2..7: the page tree's root, three pages, resources with a colour space, an array of numbers.
    const std::vector<std::string> objects = {"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /Mark 1 /Resources 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Mark 2 /Resources << /ColorSpace << /C 7 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Mark 3 >>", "<< /ColorSpace << /C [/Indexed /DeviceGray 1 <00FF>] >> >>",
        "[/Indexed /DeviceRGB 1 <000000FFFFFF>]"};
    const struct {
        const char* name;
        std::vector<std::string> objects;
        std::function<std::string(const std::vector<std::pair<int, size_t>>&)> header;
    } cases[] = {
        {"plain", objects, InOrder},
        {"offsets in decreasing order", objects,
            [](const std::vector<std::pair<int, size_t>>& entries) {
                std::vector<std::pair<int, size_t>> reversed(entries.rbegin(), entries.rend());
                return InOrder(reversed);
            }},
        {"an object number twice", objects,
            [](std::vector<std::pair<int, size_t>> entries) {
                // Object 6 is given object 7's number, so 7 appears twice in the header and 6 not
                // at all.
                entries[4].first = entries[5].first;
                return InOrder(entries);
            }},
        {"an object followed by more",
            [&] {
                std::vector<std::string> more = objects;
                // Object 6 is followed by a stray number inside the stream before the next
                // object's offset.
                more[4] += " 12";
                return more;
            }(),
            InOrder},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.WriteFile("streams.pdf", ObjectStreamPdf(c.objects, c.header)).string();
        std::unique_ptr<PdfFile> whole = PdfFile::Open(path, "");
        ASSERT_NE(whole, nullptr);
        std::unique_ptr<PdfPageSequence> pages = PdfPageSequence::Open(path, "", SIZE_MAX, INT64_MAX);
        ASSERT_NE(pages, nullptr);
        ASSERT_EQ(pages->PageCount(), whole->PageCount());
        for (int64_t n = 1; n <= whole->PageCount(); ++n) {
            const PdfObject page = pages->Page(n);
            const PdfObject expected = whole->Page(n);
            EXPECT_EQ(page.Id(), expected.Id()) << n;
            EXPECT_EQ(page.Get("Mark").IntegerValue(), expected.Get("Mark").IntegerValue()) << n;
            const PdfObject resources = pages->PageResources(page);
            const PdfObject expectedResources = whole->PageResources(expected);
            // Resources are compared by id both where a page refers to them (page 1) and where
            // they are direct (page 2), and through an indirect colour space (page 2).
            EXPECT_EQ(resources.Id(), expectedResources.Id()) << n;
            const PdfObject space = resources.Get("ColorSpace").Get("C");
            const PdfObject expectedSpace = expectedResources.Get("ColorSpace").Get("C");
            EXPECT_EQ(space.Id(), expectedSpace.Id()) << n;
            EXPECT_EQ(space.ArraySize(), expectedSpace.ArraySize()) << n;
            EXPECT_EQ(space.ArrayItem(1).Name(), expectedSpace.ArrayItem(1).Name()) << n;
            EXPECT_EQ(space.ArrayItem(3).StringBytes(), expectedSpace.ArrayItem(3).StringBytes()) << n;
        }
        // Even with objects inside object streams, the sequence reads page by page instead of
        // falling back to the whole file.
        EXPECT_FALSE(pages->Whole());
    }
}
