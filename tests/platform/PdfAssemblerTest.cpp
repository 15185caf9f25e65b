/*
 * Tests the assembler that builds a new PDF from pages of opened sources and from images. Each
 * test builds source files in memory with PdfBuilder, writes them into a TempDir and opens them as
 * PdfSource objects. It then appends, inserts, removes or edits pages and outline items on a
 * PdfAssembler, writes it through a PlatformOutputFile that is committed only after Write
 * succeeds, and checks the file with qpdf, pdftotext, pdfinfo and the reader helpers. The order is
 * always open, assemble, then write, because a written file is only read back through the external
 * tools.
 */
#include "pdfobjects/PdfAssembler.h"

#include "ImageWriters.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "PlatformOutputFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A page of `w` x `h` points whose text names it ("P1", "P2", ...).
int AddTextPage(PdfBuilder* pdf, int number, double w = 200, double h = 300, const std::string& extra = "")
{
    // A Type1 Helvetica font resource gives pdftotext a font to extract the page's "Pn" text with,
    // which PageText relies on.
    const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                             ">> >> ";
    // Extra entries follow the media box in the page dictionary. The returned number is the page's
    // object number, which the outline test uses in its destinations.
    return pdf->AddPage(font + "/MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] " + extra,
        "BT /F1 12 Tf 20 40 Td (P" + std::to_string(number) + ") Tj ET");
}

// Write failing is a non-fatal expectation that prints the error; the short-circuit means Commit
// is never attempted after a failed Write.
bool WriteTo(PdfAssembler* document, const std::filesystem::path& path, const PdfWriteOptions& options = {})
{
    PlatformOutputFile output(path);
    std::string error;
    const bool written = document->Write(&output, options, &error);
    EXPECT_TRUE(written) << error;
    return written && output.Commit(PlatformOutputFile::Replace);
}

// Renders just one page (-f and -l both n) to stdout and drops newlines, spaces and form feeds, so
// a page drawing "P1" compares equal to "P1".
std::string PageText(const std::filesystem::path& pdf, int page)
{
    const std::string n = std::to_string(page);
    CommandResult r = RunCommand({"pdftotext", "-f", n, "-l", n, pdf.string(), "-"});
    std::string text;
    for (char c : r.out) {
        if (c != '\n' && c != ' ' && c != '\f')
            text += c;
    }
    return text;
}

std::shared_ptr<PdfSource> OpenBytes(const TempDir& dir, const std::string& name, const std::string& bytes,
    const std::string& password = "", PdfOpenStatus* status = nullptr)
{
    // The bytes go to a file named in the temporary directory first, because OpenSource opens by
    // path.
    return OpenSource(dir.WriteFile(name, bytes), password, status);
}

} // namespace

TEST(PdfAssembler, PagesFromSourcesInOrderWithTheirBoxesAndRotation)
{
    TempDir dir;
    PdfBuilder a;
    // /Rotate on the page tree node is inherited by all three pages of the first source unless a
    // page sets its own.
    a.SetPagesEntries("/Rotate 90");
    AddTextPage(&a, 1);
    AddTextPage(&a, 2, 300, 400, "/CropBox [10 20 290 380]");
    AddTextPage(&a, 3, 200, 300, "/Rotate 45");
    PdfBuilder b;
    AddTextPage(&b, 4, 500, 600, "/Rotate -90");

    std::shared_ptr<PdfSource> first = OpenBytes(dir, "a.pdf", a.Bytes());
    std::shared_ptr<PdfSource> second = OpenBytes(dir, "b.pdf", b.Bytes());
    ASSERT_TRUE(first && second);
    PdfAssembler document;
    ASSERT_TRUE(document.IsValid());
    ASSERT_TRUE(document.AppendPages(*first));
    // Inserting at index 1 gives the order P1 P4 P2 P3.
    ASSERT_TRUE(document.InsertPages(*second, {0}, 1)); // between P1 and P2
    // The second source has one page, so page index 1 is rejected and the document keeps its four
    // pages.
    EXPECT_FALSE(document.InsertPages(*second, {1}, -1)); // no such page
    ASSERT_EQ(document.PageCount(), 4);

    // Inherited /Rotate 90; the source's own -90 as 270; 45 reads as 0.
    EXPECT_EQ(document.Rotation(0), 90);
    // Index 1 is P4: its own -90 is reported as 270, overriding nothing inherited.
    EXPECT_EQ(document.Rotation(1), 270);
    // Index 3 is P3, whose /Rotate 45 is not a multiple of 90 and reads as 0 instead of the
    // inherited 90.
    EXPECT_EQ(document.Rotation(3), 0);
    // One past the last page reports -1 rather than a rotation.
    EXPECT_EQ(document.Rotation(4), -1);
    // 270 + 90 = 360 is accepted and wraps to 0.
    EXPECT_TRUE(document.SetRotation(1, 270 + 90));
    EXPECT_EQ(document.Rotation(1), 0);
    // A rejected rotation leaves the page's earlier value in place.
    EXPECT_FALSE(document.SetRotation(0, 45));
    EXPECT_EQ(document.Rotation(0), 90);

    // Index 2 is P2, the only page with its own crop box.
    ASSERT_TRUE(document.CropBox(2));
    EXPECT_DOUBLE_EQ(document.CropBox(2)->x0, 10);
    EXPECT_DOUBLE_EQ(document.CropBox(2)->y1, 380);
    EXPECT_DOUBLE_EQ(document.CropBox(0)->x1, 200); // the media box without a crop box
    // Index 3 (P3) gets a 100 x 150 media box, checked later as the third written page's width.
    EXPECT_TRUE(document.SetMediaBox(3, {0, 0, 100, 150}));
    EXPECT_FALSE(document.MediaBox(9));

    // Removing index 2 drops P2 and leaves P1 P4 P3, so index 3 no longer exists.
    ASSERT_TRUE(document.RemovePage(2)); // P2
    EXPECT_FALSE(document.RemovePage(3));
    const std::filesystem::path out = dir / "out.pdf";
    ASSERT_TRUE(WriteTo(&document, out));
    std::string report;
    EXPECT_TRUE(QpdfCheck(out, &report)) << report;
    const std::vector<std::string> expected = {"P1", "P4", "P3"};
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(PageText(out, page), expected[page - 1]);
    // sizes[1] is P4 with its 500-point width; sizes[2] is P3 after SetMediaBox.
    const auto sizes = PdfPageSizes(out);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_DOUBLE_EQ(sizes[1].first, 500);
    EXPECT_DOUBLE_EQ(sizes[2].first, 100);
}

// A page taken again stands in the tree once more as a page of its own: twice in one call, again in a later
// call, and after its first copy was removed.
TEST(PdfAssembler, ThePageTakenAgainIsAPageOfItsOwn)
{
    TempDir dir;
    PdfBuilder a;
    AddTextPage(&a, 1);
    AddTextPage(&a, 2);
    std::shared_ptr<PdfSource> source = OpenBytes(dir, "a.pdf", a.Bytes());
    ASSERT_TRUE(source);
    PdfAssembler document;
    // Indices {1, 1, 0} take P2 twice then P1, and -1 appends at the end.
    ASSERT_TRUE(document.InsertPages(*source, {1, 1, 0}, -1)); // P2 P2 P1
    ASSERT_TRUE(document.AppendPages(*source)); // P2 P2 P1 P1 P2
    ASSERT_TRUE(document.RemovePage(0)); // P2 P1 P1 P2
    // Index 0 inserts at the front, putting a third copy of P2 before the others.
    ASSERT_TRUE(document.InsertPages(*source, {1}, 0)); // P2 P2 P1 P1 P2
    ASSERT_EQ(document.PageCount(), 5);
    // If copies of P2 shared one page object, turning page 0 would also turn pages 1 and 4;
    // pdfinfo below checks that only the first page is turned.
    EXPECT_TRUE(document.SetRotation(0, 90)); // a page of its own: the others keep no rotation
    const std::filesystem::path out = dir / "out.pdf";
    ASSERT_TRUE(WriteTo(&document, out));
    std::string report;
    EXPECT_TRUE(QpdfCheck(out, &report)) << report;
    const std::vector<std::string> expected = {"P2", "P2", "P1", "P1", "P2"};
    ASSERT_EQ(PdfPageSizes(out).size(), expected.size());
    for (int page = 1; page <= 5; ++page)
        EXPECT_EQ(PageText(out, page), expected[page - 1]) << page;
    // pdfinfo's "Page    N rot:  R" lines: only the first page is turned.
    const CommandResult info = RunCommand({"pdfinfo", "-f", "1", "-l", "5", out.string()});
    std::vector<int> turned;
    // Each match is followed by the number; atoi starts 5 characters on, past " rot:", and skips
    // the spaces before the number.
    for (size_t at = info.out.find(" rot:"); at != std::string::npos; at = info.out.find(" rot:", at + 1))
        turned.push_back(std::atoi(info.out.c_str() + at + 5));
    EXPECT_EQ(turned, (std::vector<int>{90, 0, 0, 0, 0}));
}

// Object streams: packed by default (PDF 1.5), or each object on its own; the pages are the same either way
// and the header names PDF 1.5 in both.
TEST(PdfAssembler, WrittenWithOrWithoutObjectStreams)
{
    TempDir dir;
    PdfBuilder a;
    for (int page = 1; page <= 3; ++page)
        AddTextPage(&a, page);
    std::shared_ptr<PdfSource> source = OpenBytes(dir, "a.pdf", a.Bytes());
    ASSERT_TRUE(source);
    // The same pages and outline item are written once with object streams and once without, so
    // the two outputs can be compared case by case.
    for (const bool packed : {true, false}) {
        PdfAssembler document;
        ASSERT_TRUE(document.AppendPages(*source));
        document.AddOutlineItem(PdfAssembler::kOutlineRoot, "Start", 0, 300);
        PdfWriteOptions options;
        options.objectStreams = packed;
        const std::filesystem::path out = dir / (packed ? "packed.pdf" : "plain.pdf");
        ASSERT_TRUE(WriteTo(&document, out, options));
        std::string report;
        EXPECT_TRUE(QpdfCheck(out, &report)) << report;
        const std::string bytes = ReadWholeFile(out);
        EXPECT_EQ(bytes.compare(0, 8, "%PDF-1.5"), 0) << packed;
        // "/ObjStm" appears in the bytes exactly when objects were packed into object streams.
        EXPECT_EQ(bytes.find("/ObjStm") != std::string::npos, packed);
        for (int page = 1; page <= 3; ++page)
            EXPECT_EQ(PageText(out, page), "P" + std::to_string(page)) << packed;
        const std::vector<PdfOutlineEntry> outline = PdfOutline(out);
        ASSERT_EQ(outline.size(), 1u) << packed;
        EXPECT_EQ(outline[0].title, "Start");
    }
}

TEST(PdfAssembler, OpenStatusesAndPrintPermission)
{
    TempDir dir;
    PdfBuilder pdf;
    AddTextPage(&pdf, 1);
    // The status starts as Opened so each failing open must overwrite it to pass.
    PdfOpenStatus status = PdfOpenStatus::Opened;
    EXPECT_FALSE(OpenBytes(dir, "junk.pdf", "%PDF-1.4\nnothing here", "", &status));
    EXPECT_EQ(status, PdfOpenStatus::Failed);
    EXPECT_FALSE(OpenSource(dir / "missing.pdf", "", &status));
    EXPECT_EQ(status, PdfOpenStatus::Failed);

    // Encryption qpdf does not support counts as locked.
    {
        // A hand-made file whose /Encrypt dictionary names a security handler the reader does not
        // know.
        const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
            "<< /Filter /FancyHandler /V 7 /R 9 /O <00> /U <00> /P -4 >>"};
        std::string bytes = "%PDF-1.7\n";
        std::string xref = "xref\n0 5\n0000000000 65535 f \n";
        for (size_t i = 0; i < objects.size(); ++i) {
            char line[32];
            // Each offset is the byte count before the object is appended, written as ten
            // zero-padded digits so each cross-reference line is 20 bytes.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", bytes.size());
            xref += line;
            bytes += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        // startxref must point at the "xref" keyword, which begins right after the last object.
        const size_t start = bytes.size();
        bytes += xref + "trailer\n<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<0102> <0102>] >>\nstartxref\n" +
            std::to_string(start) + "\n%%EOF\n";
        EXPECT_FALSE(OpenBytes(dir, "fancy.pdf", bytes, "", &status));
        EXPECT_EQ(status, PdfOpenStatus::Locked);
    }
    // The builder's revision 6 encryption with user and owner passwords.
    const std::string locked = pdf.Encrypted(6, "user", "owner");
    ASSERT_FALSE(locked.empty());
    // No password and a wrong one both report Locked, not Failed.
    EXPECT_FALSE(OpenBytes(dir, "locked.pdf", locked, "", &status));
    EXPECT_EQ(status, PdfOpenStatus::Locked);
    EXPECT_FALSE(OpenBytes(dir, "locked.pdf", locked, "wrong", &status));
    EXPECT_EQ(status, PdfOpenStatus::Locked);
    std::shared_ptr<PdfSource> opened = OpenBytes(dir, "locked.pdf", locked, "user", &status);
    ASSERT_TRUE(opened);
    EXPECT_EQ(status, PdfOpenStatus::Opened);
    EXPECT_TRUE(opened->IsEncrypted());
    EXPECT_EQ(opened->PageCount(), 1);

    // A file written here without the print permission reads as forbidding it.
    PdfAssembler document;
    ASSERT_TRUE(document.AppendPages(*opened));
    PdfWriteOptions options;
    // An empty user password lets the file open without one (checked below) while the owner
    // password still guards the permissions.
    options.userPassword = "";
    options.ownerPassword = "owner";
    options.allowPrinting = false;
    const std::filesystem::path noPrint = dir / "noprint.pdf";
    ASSERT_TRUE(WriteTo(&document, noPrint, options));
    std::shared_ptr<PdfSource> again = OpenSource(noPrint, "", &status);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->AllowsPrinting());
    // The source file allows printing, so the missing permission comes from the options written
    // here.
    EXPECT_TRUE(opened->AllowsPrinting());
}

TEST(PdfAssembler, EncryptedWithAes256AndThePermissionsAsked)
{
    TempDir dir;
    PdfBuilder pdf;
    AddTextPage(&pdf, 1);
    std::shared_ptr<PdfSource> source = OpenBytes(dir, "a.pdf", pdf.Bytes());
    ASSERT_TRUE(source);
    struct Case {
        bool printing;
        bool copying;
        const char* printLine;
        const char* extractLine;
    };
    // The two cases swap printing and copying, so each permission is seen both allowed and
    // refused.
    for (const Case& c : {Case{true, false, "print high resolution: allowed", "extract for any purpose: not allowed"},
             Case{false, true, "print high resolution: not allowed", "extract for any purpose: allowed"}}) {
        PdfAssembler document;
        ASSERT_TRUE(document.AppendPages(*source));
        PdfWriteOptions options;
        options.userPassword = "secret-u";
        options.ownerPassword = "secret-o";
        options.allowPrinting = c.printing;
        options.allowCopying = c.copying;
        const std::filesystem::path out = dir / "enc.pdf";
        ASSERT_TRUE(WriteTo(&document, out, options));
        CommandResult shown = RunCommand({"qpdf", "--password=secret-u", "--show-encryption", out.string()});
        // "R = 6" and "AESv3" in qpdf's report mark the AES-256 revision.
        EXPECT_NE(shown.out.find("R = 6"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("AESv3"), std::string::npos);
        EXPECT_NE(shown.out.find(c.printLine), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(c.extractLine), std::string::npos) << shown.out;
        // The user password is non-empty here, so pdfinfo fails without it and succeeds with it.
        EXPECT_NE(RunCommand({"pdfinfo", out.string()}).status, 0);
        EXPECT_EQ(RunCommand({"pdfinfo", "-upw", "secret-u", out.string()}).status, 0);
    }
}

TEST(PdfAssembler, ImagePagesKeepJpegBytesAndTurnByOrientation)
{
    TempDir dir;
    // 20 x 10 pixels, the top-left quarter red, the rest white.
    std::vector<uint8_t> rgb(20 * 10 * 3, 255);
    // Rows 0..4 and columns 0..9 are the top-left quarter; zeroing green and blue there leaves red
    // 255.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            rgb[(y * 20 + x) * 3 + 1] = rgb[(y * 20 + x) * 3 + 2] = 0;
    JpegSpec spec;
    spec.width = 20;
    spec.height = 10;
    const std::string jpeg = WriteJpeg(spec, rgb);

    PdfAssembler document;
    PdfPageImage image;
    image.encoding = PdfPageImage::Encoding::JPEG;
    image.bytes.assign(jpeg.begin(), jpeg.end());
    // At 36 DPI a pixel is 72 / 36 = 2 points, so the 20 x 10 image fills 40 x 20 points.
    image.xDPI = image.yDPI = 36; // twice as large in points
    struct Case {
        int orientation;
        int redX, redY; // where the red quarter is on the page (points from the top-left)
    };
    // Each red point lies in the red quarter once the image is turned by its orientation. For
    // orientation 6 the page is 20 x 40 points and the 20 x 10 point quarter becomes 10 x 20 at
    // the top right (x 10..20, y 0..20), which holds (15, 5).
    const Case cases[] = {{1, 5, 5}, {3, 35, 15}, {6, 15, 5}, {8, 5, 35}};
    for (const Case& c : cases) {
        // The drawn size already swaps width and height for the turning orientations and is used
        // as both the media and the crop box.
        const std::optional<PdfSize> size = PdfImageDrawnSize(image, c.orientation);
        ASSERT_TRUE(size);
        const PdfRect box{0, 0, size->width, size->height};
        ASSERT_TRUE(document.InsertImagePage(image, c.orientation, box, box, 0, 0));
    }
    PdfPageImage bad = image;
    // Eight bytes are too few to be a usable JPEG, so the page is refused.
    bad.bytes.resize(8);
    EXPECT_FALSE(document.InsertImagePage(bad, 1, {0, 0, 10, 10}, {0, 0, 10, 10}, 0, 0));

    const std::filesystem::path out = dir / "images.pdf";
    ASSERT_TRUE(WriteTo(&document, out));
    std::string report;
    EXPECT_TRUE(QpdfCheck(out, &report)) << report;
    // Finding the original JPEG bytes verbatim in the output shows they were embedded without
    // being re-encoded.
    EXPECT_NE(ReadWholeFile(out).find(jpeg), std::string::npos); // the JPEG as it is, /DCTDecode
    const auto sizes = PdfPageSizes(out);
    ASSERT_EQ(sizes.size(), 4u);
    for (int page = 1; page <= 4; ++page) {
        const Case& c = cases[page - 1];
        // Orientations 5 and above swap the page's width and height, matching the sizes
        // PdfImageDrawnSize gave.
        const bool turned = c.orientation >= 5;
        EXPECT_DOUBLE_EQ(sizes[page - 1].first, turned ? 20 : 40);
        EXPECT_DOUBLE_EQ(sizes[page - 1].second, turned ? 40 : 20);
        const RgbPixel red = PdfPixel(out, page, c.redX, c.redY);
        EXPECT_GT(red.r, 200) << "orientation " << c.orientation;
        EXPECT_LT(red.g, 60) << "orientation " << c.orientation;
        // The opposite corner stays white.
        const RgbPixel white =
            PdfPixel(out, page, turned ? 20 - 1 - c.redX : 40 - 1 - c.redX, turned ? 40 - 1 - c.redY : 20 - 1 - c.redY);
        EXPECT_GT(white.g, 200) << "orientation " << c.orientation;
    }
    for (const PdfImageRow& row : PdfImages(out))
        EXPECT_EQ(row.enc, "jpeg");
}

TEST(PdfAssembler, PixelImagesWithAlphaAndPlacementInsideTheBoxes)
{
    TempDir dir;
    PdfAssembler document;
    PdfPageImage image;
    image.width = 4;
    image.height = 2;
    image.components = 1;
    image.bytes.assign(8, 0); // black
    image.alpha = {255, 255, 255, 255, 0, 0, 0, 0}; // the bottom row transparent
    // 72 / 7.2 = 10 points a pixel, so the 4 x 2 image covers 40 x 20 points.
    image.xDPI = image.yDPI = 7.2; // 10 points a pixel
    // The crop box differs from the media box. Placed at 30, 50, the image spans x 30..70 and y
    // 50..70 in PDF space, which is 30..50 from the top of the 100-point page.
    ASSERT_TRUE(document.InsertImagePage(image, 1, {0, 0, 100, 100}, {20, 0, 100, 100}, 30, 50));
    PdfPageImage wrong = image;
    // An alpha channel one byte short of width x height is refused.
    wrong.alpha.pop_back();
    EXPECT_FALSE(document.InsertImagePage(wrong, 1, {0, 0, 10, 10}, {0, 0, 10, 10}, 0, 0));
    wrong = image;
    // With 2 components, 8 bytes no longer cover 4 x 2 pixels, and the page is refused.
    wrong.components = 2;
    EXPECT_FALSE(document.InsertImagePage(wrong, 1, {0, 0, 10, 10}, {0, 0, 10, 10}, 0, 0));

    const std::filesystem::path out = dir / "pixels.pdf";
    ASSERT_TRUE(WriteTo(&document, out));
    EXPECT_TRUE(QpdfCheck(out));
    const auto rows = PdfImages(out);
    // The alpha channel is written as a separate soft-mask image after the image itself.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].type, "image");
    EXPECT_EQ(rows[1].type, "smask");
    EXPECT_EQ(rows[0].enc, "image"); // Flate
    // Rendered by the media box: the image's top row (opaque black) at x 30..70, y 100 - 70 .. 100 - 60.
    EXPECT_LT(PdfPixel(out, 1, 35, 35).r, 40);
    EXPECT_GT(PdfPixel(out, 1, 35, 45).r, 200); // the transparent row shows the white page
    EXPECT_GT(PdfPixel(out, 1, 75, 35).r, 200); // right of the image
}

TEST(PdfAssembler, OutlinesOfOurOwnAndImportedFromASource)
{
    TempDir dir;
    // A 2-page source whose outline has an item through a named destination, one through a GoTo action with a
    // closed child, and one on a page that is not copied.
    PdfBuilder pdf;
    const int p1 = AddTextPage(&pdf, 1);
    const int p2 = AddTextPage(&pdf, 2);
    const int p3 = AddTextPage(&pdf, 3);
    // Reserved numbers let the outline items refer to each other before any of them is set.
    const int outlines = pdf.Reserve();
    const int named = pdf.Reserve();
    const int action = pdf.Reserve();
    const int child = pdf.Reserve();
    const int other = pdf.Reserve();
    const std::string o = std::to_string(outlines) + " 0 R";
    pdf.Set(outlines,
        "<< /Type /Outlines /First " + std::to_string(named) + " 0 R /Last " + std::to_string(other) +
            " 0 R /Count 3 >>");
    pdf.Set(named, "<< /Title (Named) /Parent " + o + " /Dest (chapter) /Next " + std::to_string(action) + " 0 R >>");
    // /Count -1 makes this item closed with its one child hidden; the test checks later that it
    // stays closed.
    pdf.Set(action,
        "<< /Title (Action) /Parent " + o + " /Prev " + std::to_string(named) + " 0 R /Next " + std::to_string(other) +
            " 0 R /A << /S /GoTo /D [" + std::to_string(p2) + " 0 R /XYZ 0 100 null] >> /First " +
            std::to_string(child) + " 0 R /Last " + std::to_string(child) + " 0 R /Count -1 >>");
    pdf.Set(child,
        "<< /Title (Child) /Parent " + std::to_string(action) + " 0 R /Dest [" + std::to_string(p1) + " 0 R /Fit] >>");
    pdf.Set(other,
        "<< /Title (Elsewhere) /Parent " + o + " /Prev " + std::to_string(action) + " 0 R /Dest [" +
            std::to_string(p3) + " 0 R /Fit] >>");
    // The named destination "chapter" leads to the first source page, which "Named" reaches
    // through /Dest (chapter).
    pdf.SetCatalogEntries("/Outlines " + o + " /Names << /Dests << /Names [(chapter) [" + std::to_string(p1) +
        " 0 R /XYZ 0 300 null]] >> >>");
    std::shared_ptr<PdfSource> source = OpenBytes(dir, "src.pdf", pdf.Bytes());
    ASSERT_TRUE(source);
    EXPECT_TRUE(PdfAssembler::HasOutline(*source));

    PdfAssembler document;
    PdfPageImage image;
    image.width = image.height = 1;
    image.bytes = {0, 0, 0};
    // A 1 x 1 image page comes first, so the copied P1 and P2 become output pages 2 and 3.
    ASSERT_TRUE(document.InsertImagePage(image, 1, {0, 0, 50, 50}, {0, 0, 50, 50}, 0, 0));
    const int picture = document.AddOutlineItem(PdfAssembler::kOutlineRoot, "Picture é", 0, 50);
    ASSERT_GT(picture, 0);
    ASSERT_TRUE(document.InsertPages(*source, {0, 1}, -1)); // P1 and P2 only
    const int file = document.AddOutlineItem(PdfAssembler::kOutlineRoot, "src", 1, 300);
    // The source outline has four items, so a limit of 3 refuses the import; the expected list
    // shows each item only once, after the later import.
    EXPECT_EQ(document.ImportOutline(*source, file, 3), PdfAssembler::OutlineImport::TooLarge); // 4 items
    // The import lands under "src", which makes the imported items depth 1 and "Child" depth 2.
    ASSERT_EQ(document.ImportOutline(*source, file, 100), PdfAssembler::OutlineImport::Imported);
    // Parent 99 names no item, so -1 is returned and nothing is added.
    EXPECT_EQ(document.AddOutlineItem(99, "x", 0, 0), -1);
    // Page index 7 does not exist, yet the item is added and leads to no page.
    EXPECT_GT(document.AddOutlineItem(PdfAssembler::kOutlineRoot, "No page", 7, 0), 0);

    const std::filesystem::path out = dir / "outline.pdf";
    ASSERT_TRUE(WriteTo(&document, out));
    std::string report;
    EXPECT_TRUE(QpdfCheck(out, &report)) << report;
    // Titles in document order with their depth and the page each leads to (0 = none).
    struct Item {
        const char* title;
        int depth;
        int page;
    };
    // "Named" and "Child" lead to P1, now page 2; "Action" leads to P2, now page 3; "Elsewhere"
    // pointed at the uncopied P3 and so leads nowhere (0).
    const Item expected[] = {{"Picture é", 0, 1}, {"src", 0, 2}, {"Named", 1, 2}, {"Action", 1, 3}, {"Child", 2, 2},
        {"Elsewhere", 1, 0}, {"No page", 0, 0}};
    const std::vector<PdfOutlineEntry> entries = PdfOutline(out);
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].title, expected[i].title);
        // Depths are compared relative to the first entry, so whatever base depth PdfOutline
        // reports does not matter.
        EXPECT_EQ(entries[i].depth - entries[0].depth, expected[i].depth) << expected[i].title;
        EXPECT_EQ(entries[i].page, expected[i].page) << expected[i].title;
    }
    // The closed item stays closed (qpdf's own reading), the others open.
    const std::string json = RunCommand({"qpdf", "--json", "--json-key=outlines", out.string()}).out;
    size_t closed = 0;
    // Each "open": false in qpdf's JSON is one closed item; exactly one is expected.
    for (size_t at = json.find("\"open\": false"); at != std::string::npos; at = json.find("\"open\": false", at + 1))
        ++closed;
    EXPECT_EQ(closed, 1u) << json;
}
