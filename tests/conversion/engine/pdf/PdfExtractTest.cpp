/*
 * Tests PDF image extraction end to end: ExtractPDFImages and the lower XPDFImageExtractor calls
 * walk page resources, nested and self-referencing forms, inherited resources and inline images,
 * writing the images as r_Page<p>_<n> in the chosen format. Further cases cover the work budget
 * and content size limit, page ranges, progress and cancel callbacks, passwords, output formats,
 * name collisions and overwrite, the resource files the pdfextract tool reads, and a forced commit
 * failure. Fixtures come from PdfBuilder, mostly one-pixel gray images whose value tells which
 * image a file holds.
 */
#include "engine/pdf/PdfLimits.h"
#include "engine/pdf/PdfPages.h"
#include "engine/pdf/XPDFImageExtractor.h"

#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "PdfReaders.h"
#include "PlatformOutputFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A set, so the order directory_iterator yields entries in does not matter.
std::set<std::string> Names(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The gray value of a 1 x 1 PNG.
int GrayOf(const std::filesystem::path& path)
{
    PngReference png = ReadPngWithLibpng(ReadAll(path));
    // -1 for a missing or unreadable PNG, so the comparison fails instead of indexing an empty
    // vector.
    if (png.samples.empty())
        return -1;
    return png.samples[0];
}

// Tag 7 gives PNG output, as the Formats test shows.
ImageConversion Job(const std::filesystem::path& source, const std::filesystem::path& folder, int32_t tag = 7)
{
    ImageConversion job;
    job.sourceURL = source;
    job.destinationURL = folder;
    job.baseName = "r";
    job.options.imageType = tag;
    job.options.quality = 0.9;
    return job;
}

// A 1 x 1 8-bit gray image: its single data byte is the gray value.
const char* const kGray =
    "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray";

// `pages` pages, page p listing one gray image of value p x 10.
std::string PagesWithImages(int pages)
{
    PdfBuilder builder;
    for (int p = 1; p <= pages; ++p) {
        // Page p's image byte is p x 10, so page 4 holds 40.
        int image = builder.AddStream(kGray, std::string(1, static_cast<char>(p * 10)));
        // The content stream is empty; images listed only in the resources are still extracted.
        builder.AddPage("/Resources << /XObject << /Im " + std::to_string(image) + " 0 R >> >>", "");
    }
    return builder.Bytes();
}

TEST(PdfExtract, Walk)
{
    TempDir dir;
    std::filesystem::path source = dir.WriteFile("walk.pdf", PdfExtractWalkFixture());
    std::filesystem::create_directory(dir / "out");
    ImageConversion job = Job(source, dir / "out");
    ASSERT_TRUE(ExtractPDFImages(&job));
    // Six images on page 1, numbered from 1 within the page.
    EXPECT_EQ(Names(dir / "out"),
        (std::set<std::string>{
            "r_Page1_1.png", "r_Page1_2.png", "r_Page1_3.png", "r_Page1_4.png", "r_Page1_5.png", "r_Page1_6.png"}));
    // The form's image comes first, then /Im1, /Im10, /Im2 in string order, then the two inline
    // images.
    const int expected[] = {10, 20, 20, 30, 40, 50}; // the form's image, /Im1, /Im10, /Im2, the inline two
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(GrayOf(dir / "out" / ("r_Page1_" + std::to_string(i + 1) + ".png")), expected[i]) << i;

    // The tool on the committed seed prints the same six names, and writes the same images from the seed whose
    // pages and resources sit in an object stream.
    for (const char* seed : {"walk", "walk-object-streams"}) {
        SCOPED_TRACE(seed);
        const std::filesystem::path folder = dir / (std::string("tool-") + seed);
        std::filesystem::create_directory(folder);
        CommandResult tool = RunCommand({std::string(VELLUMAX_TOOLS_DIR) + "/pdfextract",
            std::string(VELLUMAX_SOURCE_DIR) + "/fuzz/corpus/fuzz_pdf_extract/" + seed + ".pdf", folder.string()});
        EXPECT_EQ(tool.status, 0);
        // The tool prints each written name on its own line.
        EXPECT_EQ(
            tool.out, "r_Page1_1.png\nr_Page1_2.png\nr_Page1_3.png\nr_Page1_4.png\nr_Page1_5.png\nr_Page1_6.png\n");
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(GrayOf(folder / ("r_Page1_" + std::to_string(i + 1) + ".png")), expected[i]) << i;
    }

    // A self-referencing form ends; a corrupt image takes no number and the next image gets it.
    PdfBuilder builder;
    int image = builder.AddStream(kGray, std::string(1, '\x46'));
    // Width 0 makes this image unusable.
    int corrupt = builder.AddStream("/Subtype /Image /Width 0 /Height 1", std::string(1, '\0'));
    // Reserved first so the form can list its own object number.
    int form = builder.Reserve();
    builder.SetStream(form,
        "/Subtype /Form /Resources << /XObject << /Self " + std::to_string(form) + " 0 R /Zz " + std::to_string(image) +
            " 0 R >> >>",
        "");
    builder.AddPage(
        "/Resources << /XObject << /A " + std::to_string(corrupt) + " 0 R /B " + std::to_string(form) + " 0 R >> >>",
        "");
    std::filesystem::path looped = dir.WriteFile("looped.pdf", builder.Bytes());
    std::filesystem::create_directory(dir / "looped");
    job = Job(looped, dir / "looped");
    ASSERT_TRUE(ExtractPDFImages(&job));
    // The corrupt /A takes no number, the self reference ends, and /Zz gets number 1.
    EXPECT_EQ(Names(dir / "looped"), (std::set<std::string>{"r_Page1_1.png"}));
    EXPECT_EQ(GrayOf(dir / "looped" / "r_Page1_1.png"), 0x46);

    // Resources only on the page tree node; a space in the form and one only on the page.
    PdfBuilder inherited;
    // /CSF is defined only in the form's resources, /CSP only on the page tree node.
    int spaced = inherited.AddStream("/Subtype /Image /Width 1 /Height 1 /ColorSpace /CSF", std::string(1, '\x01'));
    int pageSpaced = inherited.AddStream("/Subtype /Image /Width 1 /Height 1 /ColorSpace /CSP", std::string(1, '\x00'));
    int formWithSpace = inherited.AddStream("/Subtype /Form /Resources << /ColorSpace << /CSF [/Indexed /DeviceGray 1 "
                                            "<0077>] >> /XObject << /I " +
            std::to_string(spaced) + " 0 R /J " + std::to_string(pageSpaced) + " 0 R >> >>",
        "");
    // The page has no resources of its own and takes them from the page tree node.
    inherited.SetPagesEntries("/Resources << /ColorSpace << /CSP [/Indexed /DeviceGray 1 <99FF>] >> /XObject << /F " +
        std::to_string(formWithSpace) + " 0 R >> >>");
    inherited.AddPage("", "");
    std::filesystem::path inheritedPdf = dir.WriteFile("inherited.pdf", inherited.Bytes());
    std::filesystem::create_directory(dir / "inherited");
    job = Job(inheritedPdf, dir / "inherited");
    ASSERT_TRUE(ExtractPDFImages(&job));
    // Sample 1 picks the second byte of the form's lookup, 0x77; sample 0 picks the first of the
    // node's, 0x99.
    EXPECT_EQ(GrayOf(dir / "inherited" / "r_Page1_1.png"), 0x77);
    EXPECT_EQ(GrayOf(dir / "inherited" / "r_Page1_2.png"), 0x99);
}

TEST(PdfExtract, WorkBudgetAndContentLimit)
{
    // The content limit lowered to 1 MiB and the page's work budget to 10^5 visits, so that the test is quick.
    SetPdfLimitsForTesting(0, 1 << 20, 100000);
    // Puts the default limits back even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { SetPdfLimitsForTesting(0, 0, 0); }
    } restore;
    TempDir dir;
    // 30 forms, each listing the next twice: 2^30 visits. The page's work budget ends the walk with one line;
    // the image listed before the forms is written, the one after them is not, and the next page (a budget of
    // its own) is walked whole.
    PdfBuilder builder;
    // The innermost form lists nothing.
    int next = builder.AddStream("/Subtype /Form", "");
    for (int depth = 0; depth < 30; ++depth) {
        const std::string ref = std::to_string(next) + " 0 R";
        // Each new form lists the previous one twice, doubling the visits per level.
        next = builder.AddStream("/Subtype /Form /Resources << /XObject << /A " + ref + " /B " + ref + " >> >>", "");
    }
    int before = builder.AddStream(kGray, std::string(1, '\x11'));
    int after = builder.AddStream(kGray, std::string(1, '\x22'));
    // Resources in order /A, /F, /Z: the image before the forms, the forms, the image after.
    builder.AddPage("/Resources << /XObject << /A " + std::to_string(before) + " 0 R /F " + std::to_string(next) +
            " 0 R /Z " + std::to_string(after) + " 0 R >> >>",
        "");
    // Page 2 lists the second image alone, so it is written there with its own budget.
    builder.AddPage("/Resources << /XObject << /Im " + std::to_string(after) + " 0 R >> >>", "");
    // Page 3: content one byte over its limit (a Flate bomb): its inline images are skipped, one line.
    int bomb = builder.AddStream("/Filter /FlateDecode", DeflatedZeros(PdfContentByteLimit() + 1));
    // Replaces the page's dictionary so its /Contents points at the oversized stream.
    builder.Set(builder.AddPage("", ""),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents " + std::to_string(bomb) + " 0 R >>");
    std::filesystem::path source = dir.WriteFile("budget.pdf", builder.Bytes());
    std::filesystem::create_directory(dir / "out");
    ImageConversion job = Job(source, dir / "out");
    testing::internal::CaptureStderr();
    const bool ok = ExtractPDFImages(&job);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    // Page 3 writes nothing; page 1 keeps only the image listed before the forms.
    EXPECT_EQ(Names(dir / "out"), (std::set<std::string>{"r_Page1_1.png", "r_Page2_1.png"}));
    EXPECT_EQ(GrayOf(dir / "out" / "r_Page1_1.png"), 0x11);
    EXPECT_EQ(GrayOf(dir / "out" / "r_Page2_1.png"), 0x22);
    // Exactly one line per limit hit, not one per skipped item.
    EXPECT_EQ(said,
        "PDF image extraction: the page lists too many XObjects; the rest is skipped\n"
        "PDF image extraction: the content of page 3 is too large; its inline images are skipped\n");
}

TEST(PdfExtract, Range)
{
    TempDir dir;
    std::filesystem::path source = dir.WriteFile("ten.pdf", PagesWithImages(10));
    struct RangeCase {
        const char* name;
        int32_t kind;
        int64_t start;
        int64_t end;
        std::set<std::string> files;
        int64_t endAfter;
    };
    // Each case gives the range kind, start and end, the files expected and the extractor's
    // endPage afterwards; kind 1 writes a single page, from 1 when the start is out of range.
    const RangeCase cases[] = {
        {"kind 2, start 5, end 2", 2, 5, 2, {"r_Page2_1.png"}, 2},
        {"kind 2, end 0 becomes 1", 2, 3, 0, {"r_Page1_1.png"}, 1},
        {"kind 2, start 0", 2, 0, 1, {"r_Page1_1.png"}, 1},
        {"kind 1, start 99", 1, 99, 0, {"r_Page1_1.png"}, 0},
        {"kind 1, start 4", 1, 4, 0, {"r_Page4_1.png"}, 0},
    };
    int folder = 0;
    for (const RangeCase& c : cases) {
        std::filesystem::path out = dir / ("out" + std::to_string(folder++));
        std::filesystem::create_directory(out);
        XPDFImageExtractor extractor;
        // A fresh extractor per case so no range carries over.
        ASSERT_TRUE(OpenPDFWithoutPassword(&extractor, source));
        extractor.baseName = "r";
        extractor.imageType = 7;
        extractor.destinationURL = out;
        extractor.SetExtractionPageRange(c.start, c.end, c.kind);
        EXPECT_TRUE(ExtractImagesFromPDF(&extractor)) << c.name;
        EXPECT_EQ(Names(out), c.files) << c.name;
        // endPage after extraction shows how the range was adjusted, for example an end of 0
        // becoming 1.
        EXPECT_EQ(extractor.endPage, c.endAfter) << c.name;
    }

    // Progress per page; cancelling after page 1 writes nothing more and is no failure.
    std::filesystem::path out = dir / "progress";
    std::filesystem::create_directory(out);
    ImageConversion job = Job(source, out);
    job.options.pageRangeKind = 2;
    job.options.startPage = 1;
    job.options.endPage = 3;
    std::vector<long> pages;
    // Called once per page walked: 1, 2 and 3 for this range.
    job.progress.onPage = [&](long page) { pages.push_back(page); };
    ASSERT_TRUE(ExtractPDFImages(&job));
    EXPECT_EQ(pages, (std::vector<long>{1, 2, 3}));

    std::filesystem::path cancelled = dir / "cancelled";
    std::filesystem::create_directory(cancelled);
    job = Job(source, cancelled);
    pages.clear();
    job.progress.onPage = [&](long page) { pages.push_back(page); };
    // Cancel answers true once any page has been reported, so only page 1's image is written.
    job.progress.isConversionCancelled = [&] { return !pages.empty(); };
    // A cancelled run still returns true.
    EXPECT_TRUE(ExtractPDFImages(&job));
    EXPECT_EQ(Names(cancelled), (std::set<std::string>{"r_Page1_1.png"}));
}

TEST(PdfExtract, Password)
{
    TempDir dir;
    PdfBuilder builder;
    int image = builder.AddStream(kGray, std::string(1, '\x10'));
    builder.AddPage("/Resources << /XObject << /Im " + std::to_string(image) + " 0 R >> >>", "0 0 10 10 re f");
    const std::pair<const char*, std::string> files[] = {
        {"plain", builder.Bytes()},
        {"user", builder.Encrypted(6, "user", "owner")},
        {"owner-only", builder.Encrypted(6, "", "owner")},
    };
    // No password, the user password, and a wrong one, for each file.
    const std::pair<const char*, std::optional<std::string>> passwords[] = {
        {"none", std::nullopt}, {"right", std::string("user")}, {"wrong", std::string("wrong")}};
    int n = 0;
    for (const auto& [fileLabel, bytes] : files) {
        std::filesystem::path source = dir.WriteFile(std::string(fileLabel) + ".pdf", bytes);
        for (const auto& [passwordLabel, password] : passwords) {
            const std::string number = std::to_string(n++);
            std::filesystem::path extractOut = dir / std::string("e").append(number);
            std::filesystem::path renderOut = dir / std::string("c").append(number);
            std::filesystem::create_directory(extractOut);
            std::filesystem::create_directory(renderOut);
            ImageConversion extract = Job(source, extractOut);
            extract.options.password = password;
            ImageConversion render = Job(source, renderOut);
            render.options.password = password;
            // A low resolution keeps the rendering small.
            render.options.resolution = 18;
            bool extracted = ExtractPDFImages(&extract);
            bool rendered = ConvertPDFToImage(&render);
            // Extraction and rendering must agree on which file and password pairs open.
            EXPECT_EQ(extracted, rendered) << fileLabel << " / " << passwordLabel;
            // A run that succeeds writes at least one image; one that fails writes none.
            EXPECT_EQ(!Names(extractOut).empty(), extracted) << fileLabel << " / " << passwordLabel;
        }
    }
}

TEST(PdfExtract, Formats)
{
    TempDir dir;
    PdfBuilder builder;
    // A 2 x 2 RGB image: 12 sample bytes.
    int image = builder.AddStream(
        "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", std::string(12, '\x60'));
    builder.AddPage("/Resources << /XObject << /Im " + std::to_string(image) + " 0 R >> >>", "");
    std::filesystem::path source = dir.WriteFile("one.pdf", builder.Bytes());
    struct FormatCase {
        int32_t tag;
        const char* name;
        std::string magic;
    };
    const FormatCase cases[] = {
        {4, "r_Page1_1.jpg", "\xFF\xD8\xFF"},
        {7, "r_Page1_1.png", "\x89PNG"},
        {10, "r_Page1_1.tiff", "II*"},
        {11, "r_Page1_1.bmp", "BM"},
        {8, "r_Page1_1.pdf", "%PDF"},
    };
    for (const FormatCase& c : cases) {
        std::filesystem::path out = dir / ("tag" + std::to_string(c.tag));
        std::filesystem::create_directory(out);
        ImageConversion job = Job(source, out, c.tag);
        EXPECT_TRUE(ExtractPDFImages(&job)) << c.tag;
        std::set<std::string> names = Names(out);
        ASSERT_EQ(names.size(), 1u) << c.tag;
        std::string name = *names.begin();
        std::string bytes = ReadAll(out / name);
        EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.tag << " " << name;
        // TIFF output may end in either .tiff or .tif.
        if (c.tag != 10)
            EXPECT_EQ(name, c.name);
        else
            EXPECT_TRUE(name == "r_Page1_1.tiff" || name == "r_Page1_1.tif") << name;
    }

    // Two runs into one folder: the second claims a new name and leaves the first as it was.
    std::filesystem::path out = dir / "twice";
    std::filesystem::create_directory(out);
    ImageConversion job = Job(source, out);
    ASSERT_TRUE(ExtractPDFImages(&job));
    std::string first = ReadAll(out / "r_Page1_1.png");
    // The same job again into the same folder.
    ASSERT_TRUE(ExtractPDFImages(&job));
    // The second run takes "r_Page1_1 1.png" and leaves the first file's bytes as they were.
    EXPECT_EQ(Names(out), (std::set<std::string>{"r_Page1_1.png", "r_Page1_1 1.png"}));
    EXPECT_EQ(ReadAll(out / "r_Page1_1.png"), first);
    // With overwrite a file of that name is replaced, a folder never.
    std::filesystem::path replaced = dir / "replaced";
    std::filesystem::create_directory(replaced);
    dir.WriteFile("replaced/r_Page1_1.png", "old");
    // A folder holding the name the JPEG output would take.
    std::filesystem::create_directory(replaced / "r_Page1_1.jpg");
    job = Job(source, replaced);
    job.overwrite = 1;
    ASSERT_TRUE(ExtractPDFImages(&job));
    EXPECT_EQ(ReadAll(replaced / "r_Page1_1.png").substr(0, 4), "\x89PNG");
    job.options.imageType = 4;
    // With type 4 the folder blocks the JPEG name, so the run fails and the folder stays.
    EXPECT_FALSE(ExtractPDFImages(&job));
    EXPECT_TRUE(std::filesystem::is_directory(replaced / "r_Page1_1.jpg"));

    // Without the ImageExtension resource the files have no extension; without the string table the names
    // still read r_Page1_1. The tool runs from a folder of its own, with or without each resource.
    const std::filesystem::path share = std::filesystem::path(VELLUMAX_TOOLS_DIR).parent_path() / "share" / "vellumax";
    struct ResourceCase {
        const char* name;
        bool extensions;
        bool strings;
        const char* file;
    };
    const ResourceCase resourceCases[] = {
        {"both", true, true, "r_Page1_1.png"},
        {"no extension list", false, true, "r_Page1_1"},
        {"no string table", true, false, "r_Page1_1.png"},
        {"neither", false, false, "r_Page1_1"},
    };
    for (const ResourceCase& c : resourceCases) {
        const std::filesystem::path root = dir / "installed" / c.name;
        std::filesystem::create_directories(root / "bin");
        std::filesystem::create_directories(root / "share" / "vellumax");
        std::filesystem::create_directories(root / "out");
        std::filesystem::copy_file(
            std::filesystem::path(VELLUMAX_TOOLS_DIR) / "pdfextract", root / "bin" / "pdfextract");
        // Gives the copied tool owner read, write and execute permission so it can run.
        std::filesystem::permissions(root / "bin" / "pdfextract", std::filesystem::perms::owner_all);
        if (c.extensions)
            std::filesystem::copy_file(share / "ImageExtension.plist", root / "share/vellumax/ImageExtension.plist");
        if (c.strings)
            std::filesystem::copy_file(share / "Localizable.plist", root / "share/vellumax/Localizable.plist");
        CommandResult run =
            RunCommand({(root / "bin" / "pdfextract").string(), source.string(), (root / "out").string()});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(Names(root / "out"), (std::set<std::string>{c.file})) << c.name;
        EXPECT_EQ(ReadAll(root / "out" / c.file).substr(0, 4), "\x89PNG") << c.name;
    }

    // A base name that is no file name is refused before anything is written.
    for (const char* bad : {"..", ".", "a/b"}) {
        std::filesystem::path refused = dir / "refused";
        std::filesystem::create_directories(refused);
        job = Job(source, refused);
        job.baseName = bad;
        // Each bad base name fails the run and writes nothing.
        EXPECT_FALSE(ExtractPDFImages(&job)) << bad;
        EXPECT_TRUE(Names(refused).empty()) << bad;
    }
}

TEST(PdfExtract, SaveFailure)
{
    TempDir dir;
    PdfBuilder builder;
    std::string xobjects;
    for (int i = 1; i <= 3; ++i) {
        int image = builder.AddStream(kGray, std::string(1, static_cast<char>(i * 30)));
        xobjects += "/Im" + std::to_string(i) + " " + std::to_string(image) + " 0 R ";
    }
    builder.AddPage("/Resources << /XObject << " + xobjects + " >> >>", "");
    std::filesystem::path source = dir.WriteFile("three.pdf", builder.Bytes());
    std::filesystem::create_directory(dir / "out");
    ImageConversion job = Job(source, dir / "out");
    // Makes the commit of the output whose name contains "_2." fail.
    SetOutputCommitFailureForTesting("_2.");
    bool ok = ExtractPDFImages(&job);
    // Cleared at once so no later extraction is affected.
    SetOutputCommitFailureForTesting("");
    // One failed save makes the run fail, yet the images before and after it are written.
    EXPECT_FALSE(ok);
    EXPECT_EQ(Names(dir / "out"), (std::set<std::string>{"r_Page1_1.png", "r_Page1_3.png"}));
    // The third image's value, 3 x 30.
    EXPECT_EQ(GrayOf(dir / "out" / "r_Page1_3.png"), 90);

    // Tags 10, 13 and 23 map to TIFF; 0 and the unlisted 99 both map to JPEG.
    EXPECT_EQ(UTIForImageFormat(10), "public.tiff");
    EXPECT_EQ(UTIForImageFormat(13), "public.tiff");
    EXPECT_EQ(UTIForImageFormat(23), "public.tiff");
    EXPECT_EQ(UTIForImageFormat(0), "public.jpeg");
    EXPECT_EQ(UTIForImageFormat(99), "public.jpeg");
    EXPECT_EQ(UTIForImageFormat(7), "public.png");
}

} // namespace
