/*
 * Tests conversion to plain text two ways: through the xpsconvert tool, where Convert passes
 * --kind, any extra options, then the input and output paths, and in process through
 * ConvertXPSDocument with a VellumaxConversionSettings. Each test writes an XTextBuilder document
 * into a TempDir, reads the output back whole as bytes, and compares it, often as hex, with a
 * UTF-8 or UTF-16LE byte-order mark followed by the expected text. ConvertWithProgress attaches a
 * page callback to an XProgressInfo only for the length of one conversion, so a test can record
 * the reported pages or set cancel partway through.
 */
#include "xps/VellumaxConversionSettings.h"

#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "XTextBuilder.h"
#include "XpsBuilder.h"

#include "XProgressInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using XTextBuilder::TextDocument;

const std::string kTool = std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
// Every successful text output starts with one of these marks, even when there is no text after
// it.
const std::string kUTF8Mark = "\xEF\xBB\xBF";
const std::string kUTF16Mark = "\xFF\xFE";

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps the marks and the CR LF line ends exactly as written.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::vector<uint8_t>& DejaVu()
{
    // A function-local static, so the font file is read only once and then shared by every test in
    // the process.
    static const std::vector<uint8_t> bytes = TestFonts::ReadFile(TestFonts::DejaVuSans());
    return bytes;
}

// UTF-8 text as UTF-16LE bytes.
std::string UTF16(const std::string& utf8)
{
    std::string u = XpsBuilder::Encode(utf8, XpsBuilder::Encoding::UTF16LE);
    // Dropping the two mark bytes lets expected strings add kUTF16Mark themselves; "two\r\n" comes
    // out as 10 bytes.
    return u.substr(2); // without its byte-order mark
}

std::filesystem::path Write(const TempDir& dir, const XpsBuilder& builder, const char* name = "in.xps")
{
    const std::filesystem::path in = dir / name;
    builder.writeTo(in);
    return in;
}

CommandResult Convert(const std::filesystem::path& in, const std::filesystem::path& out, const char* kind,
    std::vector<std::string> extra = {})
{
    std::vector<std::string> argv{kTool, "--kind", kind};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(in.string());
    argv.push_back(out.string());
    // Returns the tool's exit status and captured output; the tests expect 0 on success and 1 on
    // failure.
    return RunCommand(argv);
}

bool ConvertInProcess(const std::filesystem::path& in, const std::filesystem::path& out, int32_t kind)
{
    VellumaxConversionSettings settings;
    settings.sourceURL = in;
    settings.destinationURL = out;
    settings.outputKind = kind;
    return ConvertXPSDocument(&settings, nullptr);
}

TEST(XPSToText, PagesWithoutGlyphsGiveTheByteOrderMarkOnly)
{
    TempDir dir;
    const auto in = Write(dir, XTextBuilder::MakeTextDocument(TextDocument::NoGlyphs, {}));
    const auto out = dir / "out.txt";
    ASSERT_EQ(Convert(in, out, "utf8").status, 0);
    // A document with no glyphs gives exactly the three UTF-8 mark bytes and nothing else.
    EXPECT_EQ(ReadAll(out), kUTF8Mark);
    // A longer existing file is replaced, with no stale tail.
    std::ofstream(out, std::ios::binary) << std::string(100, 'x');
    // Converting over the 100-byte file must leave only the two mark bytes, so the old file is
    // truncated rather than overwritten in place.
    ASSERT_EQ(Convert(in, out, "utf16").status, 0);
    EXPECT_EQ(ReadAll(out), kUTF16Mark);
}

TEST(XPSToText, UnwritableDestinationsFail)
{
    TempDir dir;
    const auto in = Write(dir, XTextBuilder::MakeTextDocument(TextDocument::NoGlyphs, {}));
    const auto missing = dir / "no-such-folder" / "out.txt";
    CommandResult run = Convert(in, missing, "utf8");
    EXPECT_EQ(run.status, 1);
    // The tool's error text must include the code -201 for a destination whose folder does not
    // exist.
    EXPECT_NE(run.err.find("-201"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::create_directory(dir / "folder");
    // A directory given as the destination makes the conversion fail and is left in place.
    EXPECT_EQ(Convert(in, dir / "folder", "utf16").status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    if (std::filesystem::exists("/dev/full")) {
        // The byte-order mark fits into stdio's buffer: the failure shows when the file is closed.
        EXPECT_EQ(Convert(in, "/dev/full", "utf8").status, 1);
    }
}

// Converts through the API with a progress record; `onPage` sees each reported page.
bool ConvertWithProgress(const std::filesystem::path& in, const std::filesystem::path& out, int32_t kind, int64_t first,
    int64_t last, XProgressInfo* progress, std::function<void(long)> onPage, VellumaxConversionSettings* used = nullptr)
{
    // The callback object lives in this stack frame, so progress->callback is cleared below before
    // returning; otherwise the caller's XProgressInfo would point at a destroyed object.
    ProgressCallbackInfo callback{std::move(onPage)};
    progress->callback = &callback;
    VellumaxConversionSettings settings;
    settings.sourceURL = in;
    settings.destinationURL = out;
    settings.outputKind = kind;
    settings.pageRangeKind = PageRangeSpan;
    settings.startPage = first;
    settings.endPage = last;
    settings.progress = progress;
    const bool ok = ConvertXPSDocument(&settings, nullptr);
    progress->callback = nullptr;
    if (used != nullptr)
        *used = settings;
    return ok;
}

TEST(XPSToText, ProgressCoversThePagesUpToTheRangeEnd)
{
    TempDir dir;
    const auto in = Write(dir, XTextBuilder::MakeTextDocument(TextDocument::NoGlyphs, {}));
    XProgressInfo progress;
    std::vector<long> pages;
    VellumaxConversionSettings used;
    ASSERT_TRUE(ConvertWithProgress(
        in, dir / "out.txt", ConversionOutputTextUTF8, 2, 3, &progress, [&](long page) { pages.push_back(page); },
        &used));
    // Progress for the range 2..3 is reported from page 1 through the range end, and the
    // conversion leaves startPage and endPage unchanged.
    EXPECT_EQ(pages, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(used.startPage, 2);
    EXPECT_EQ(used.endPage, 3);

    pages.clear();
    ASSERT_TRUE(ConvertWithProgress(
        in, dir / "out.txt", ConversionOutputTextUTF8, 1, 2, &progress, [&](long page) { pages.push_back(page); }));
    // With the range 1..2 the report stops at page 2 and never reaches page 3.
    EXPECT_EQ(pages, (std::vector<long>{1, 2}));
}

TEST(XPSToText, CancelSetOnPageOneWritesNothing)
{
    TempDir dir;
    const auto in = Write(dir, XTextBuilder::MakeTextDocument(TextDocument::ThreePages, DejaVu()));
    const auto out = dir / "out.txt";
    XProgressInfo progress;
    std::vector<long> pages;
    const auto cancelOnPageOne = [&](long page) {
        pages.push_back(page);
        // Setting cancel from inside the callback stops the run: ConvertWithProgress returns false
        // and no page after 1 is reported.
        if (page == 1)
            progress.cancel = 1;
    };
    // No file where there was none, and an existing one keeps its bytes; nothing is left beside them.
    EXPECT_FALSE(ConvertWithProgress(in, out, ConversionOutputTextUTF8, 1, 3, &progress, cancelOnPageOne));
    EXPECT_EQ(pages, (std::vector<long>{1}));
    EXPECT_FALSE(std::filesystem::exists(out));
    dir.WriteFile("out.txt", "old bytes");
    // The first run left cancel at 1, so it must be reset before the second run can report page 1
    // again.
    progress.cancel = 0;
    pages.clear();
    EXPECT_FALSE(ConvertWithProgress(in, out, ConversionOutputTextUTF8, 1, 3, &progress, cancelOnPageOne));
    EXPECT_EQ(pages, (std::vector<long>{1}));
    EXPECT_EQ(ReadAll(out), "old bytes");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Exactly two entries means the cancelled run left no temporary or partial file beside the
    // output.
    EXPECT_EQ(entries, 2u); // the document and out.txt
}

TEST(XPSToText, GlyphTextInBothEncodings)
{
    const TextDocument kinds[] = {TextDocument::HelloWorld, TextDocument::AstralMix, TextDocument::HebrewThenAbc,
        TextDocument::AccentPair, TextDocument::ThreePages};
    TempDir dir;
    for (const TextDocument kind : kinds) {
        const auto in = Write(dir, XTextBuilder::MakeTextDocument(kind, DejaVu()));
        const std::string expected = XTextBuilder::ExpectedText(kind);
        // Hex output shows a mismatch byte by byte, and the streamed kind value tells which
        // document failed.
        ASSERT_TRUE(ConvertInProcess(in, dir / "a.txt", ConversionOutputTextUTF8));
        EXPECT_EQ(XTextBuilder::Hex(ReadAll(dir / "a.txt")), XTextBuilder::Hex(kUTF8Mark + expected))
            << static_cast<int>(kind);
        ASSERT_TRUE(ConvertInProcess(in, dir / "b.txt", ConversionOutputTextUTF16));
        EXPECT_EQ(XTextBuilder::Hex(ReadAll(dir / "b.txt")), XTextBuilder::Hex(kUTF16Mark + UTF16(expected)))
            << static_cast<int>(kind);
    }
}

TEST(XPSToText, AstralTextExactBytesAlsoFromAUTF16Page)
{
    TempDir dir;
    XpsBuilder builder = XTextBuilder::MakeTextDocument(TextDocument::AstralMix, DejaVu());
    // The page part itself is stored as UTF-16LE, and the text output must be byte-identical to
    // what a UTF-8 page gives.
    builder.Options("/Documents/1/Pages/1.fpage").encoding = XpsBuilder::Encoding::UTF16LE;
    const auto in = Write(dir, builder);
    ASSERT_EQ(Convert(in, dir / "a.txt", "utf8").status, 0);
    EXPECT_EQ(XTextBuilder::Hex(ReadAll(dir / "a.txt")), "EF BB BF 41 C3 B1 E2 82 AC F0 9F 98 80 0D 0A");
    ASSERT_EQ(Convert(in, dir / "b.txt", "utf16").status, 0);
    EXPECT_EQ(XTextBuilder::Hex(ReadAll(dir / "b.txt")), "FF FE 41 00 F1 00 AC 20 3D D8 00 DE 0D 00 0A 00");
}

TEST(XPSToText, PageRangeThroughXpsconvert)
{
    TempDir dir;
    const auto in = Write(dir, XTextBuilder::MakeTextDocument(TextDocument::ThreePages, DejaVu()));
    // --first and --last limit output to pages two and three, and each page's text ends in CR LF.
    ASSERT_EQ(Convert(in, dir / "a.txt", "utf8", {"--first", "2", "--last", "3"}).status, 0);
    EXPECT_EQ(ReadAll(dir / "a.txt"), kUTF8Mark + "two\r\nthree\r\n");
    ASSERT_EQ(Convert(in, dir / "b.txt", "utf16", {"--first", "2", "--last", "2"}).status, 0);
    EXPECT_EQ(ReadAll(dir / "b.txt"), kUTF16Mark + UTF16("two\r\n"));
}

} // namespace
