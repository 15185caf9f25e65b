// The word-processing readers into styled text (Office Open XML, OpenDocument, Word 2003 XML, web archives)
// over the samples of OfficeFixtures.h, their refusals of bad input, and the text jobs' dispatch by document
// kind. LibreOffice is never started here: .doc files are tested only for what happens before it would be.

#include "OfficeFixtures.h"

#include "engine/text/DocxReader.h"
#include "engine/text/OdtReader.h"
#include "engine/text/OfficeDocuments.h"
#include "engine/text/PDFToText.h"
#include "engine/text/TextToPDF.h"
#include "engine/text/WebArchiveReader.h"
#include "engine/text/Word2003Reader.h"

#include "PlatformOffice.h"
#include "StyledTextQueries.h"
#include "TempDir.h"
#include "TextPdfs.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <plist/plist.h>
#include <sys/stat.h>

#include <functional>

using namespace office_fixtures;

namespace {

using BytesReader = std::function<bool(const std::string&, StyledText*, std::string*)>;

// Each sample pairs the name that SCOPED_TRACE prints on a failure, the package or XML bytes, and
// the reader that parses them.
struct SampleCase {
    const char* name;
    std::string bytes;
    BytesReader read;
};

// Each reader is wrapped in a lambda, so that all three samples share the BytesReader signature
// and one loop can drive them all.
std::vector<SampleCase> Samples()
{
    return {
        {"docx", SampleDocx(),
            [](const std::string& b, StyledText* t, std::string* e) { return ReadDocxBytes(b, t, e); }},
        {"odt", SampleOdt(), [](const std::string& b, StyledText* t, std::string* e) { return ReadOdtBytes(b, t, e); }},
        {"word2003", SampleWord2003Xml(),
            [](const std::string& b, StyledText* t, std::string* e) { return ReadWord2003Xml(b, t, e); }},
    };
}

// Every sample gives the same paragraphs, list labels and styling, each set the format's own way (styles with
// parents, character styles, direct formatting, document defaults).
TEST(OfficeReaders, SamplesReadIntoTheSameStyledText)
{
    // The same expectations run over every sample. SCOPED_TRACE tags any failure with the sample's
    // name, so a styling fault points at one format.
    for (const SampleCase& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        StyledText text;
        std::string error;
        // ASSERT_TRUE inside the loop returns from the whole test, so the samples after a failed
        // read are not checked. The reader's error text is printed with the failure.
        ASSERT_TRUE(sample.read(sample.bytes, &text, &error)) << error;
        // Paragraphs are joined by line breaks. Table cells come out as their own paragraphs, and
        // each list label is followed by a tab before the item text.
        EXPECT_EQ(text.PlainText(),
            "Alpha heading\nBravo plain bold and italic red\tCharlie\nDelta\nEcho cell\nFoxtrot cell\n"
            "i)\tGolf item\nii)\tHotel item\n\xE2\x80\xA2\tIndia bullet\nJuliet Kilo link");

        // A null result means no run holds the word. ASSERT_NE stops the test before the pointer
        // is dereferenced.
        const StyledRun* heading = RunWithText(text, "Alpha");
        ASSERT_NE(heading, nullptr);
        EXPECT_TRUE(heading->style.bold); // from the heading's style
        // The heading size is checked as a range that is open at both ends, so any value strictly
        // between 19 and 21 passes instead of one exact number.
        EXPECT_GT(heading->style.size, 19);
        EXPECT_LT(heading->style.size, 21);
        EXPECT_EQ(heading->style.family, "DejaVu Serif"); // from the style it is based on

        const StyledRun* plain = RunWithText(text, "Bravo");
        ASSERT_NE(plain, nullptr);
        EXPECT_FALSE(plain->style.bold);
        EXPECT_FALSE(plain->style.italic);
        EXPECT_DOUBLE_EQ(plain->style.size, 12); // document defaults
        EXPECT_EQ(plain->style.family, "DejaVu Serif");

        // Each word of the Bravo paragraph lies in its own run. This lets bold and italic be
        // checked apart: each run must carry its own flag and not the other's.
        const StyledRun* bold = RunWithText(text, "bold");
        ASSERT_NE(bold, nullptr);
        EXPECT_TRUE(bold->style.bold);
        EXPECT_FALSE(bold->style.italic);
        const StyledRun* italic = RunWithText(text, "italic");
        ASSERT_NE(italic, nullptr);
        EXPECT_TRUE(italic->style.italic); // from a character style
        EXPECT_FALSE(italic->style.bold);
        const StyledRun* red = RunWithText(text, "red");
        ASSERT_NE(red, nullptr);
        EXPECT_TRUE(red->style.underline);
        EXPECT_TRUE(red->style.strike);
        // Full red is checked through its red and green channels only; blue is not asserted.
        EXPECT_EQ(red->style.red, 255);
        EXPECT_EQ(red->style.green, 0);
        EXPECT_DOUBLE_EQ(red->style.size, 14);
        EXPECT_EQ(red->style.family, "DejaVu Sans Mono");
        const StyledRun* juliet = RunWithText(text, "Juliet");
        ASSERT_NE(juliet, nullptr);
        EXPECT_FALSE(juliet->style.bold); // switched off explicitly

        // The Bravo paragraph carries all of the paragraph geometry. It is indented 36 points, and
        // its first line starts 18 points left of that indent, so the first line begins at 18.
        const StyledParagraph* bravo = ParagraphWithText(text, "Bravo");
        ASSERT_NE(bravo, nullptr);
        EXPECT_EQ(bravo->alignment, TextAlignment::Center);
        EXPECT_DOUBLE_EQ(bravo->leftIndent, 36);
        EXPECT_DOUBLE_EQ(bravo->firstLineIndent, -18);
        EXPECT_DOUBLE_EQ(bravo->spaceBefore, 12);
        EXPECT_DOUBLE_EQ(bravo->spaceAfter, 6);
        // The table cell's paragraph must be left-aligned, which shows that Bravo's centring does
        // not carry over to later paragraphs.
        const StyledParagraph* echo = ParagraphWithText(text, "Echo");
        ASSERT_NE(echo, nullptr);
        EXPECT_EQ(echo->alignment, TextAlignment::Left);
    }
}

// Builds the smallest package the tests need: a root relationships part whose officeDocument
// target is mainName, plus that part holding mainXml. mainName defaults to the usual Word path.
std::string DocxWithMain(const std::string& mainXml, const std::string& mainName = "word/document.xml")
{
    ZipWriter zip;
    zip.Add("_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"" +
            mainName + "\"/></Relationships>");
    zip.Add(mainName, mainXml);
    return zip.Build();
}

// Bad input: each case is refused with its reason, never a crash or a partial read.
TEST(OfficeReaders, BadInputIsRefusedWithTheReason)
{
    // w and wEnd open and close a WordprocessingML body with the shared namespaces. Each case puts
    // its own body content between them.
    const std::string w = std::string("<w:document ") + kWordNamespaces + "><w:body>";
    const std::string wEnd = "</w:body></w:document>";
    // The DOCTYPE declares entity b as four copies of a, so it expands to only 40 characters. The
    // case still expects a refusal, with any reason.
    const std::string entities =
        "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" + w +
        "<w:p><w:r><w:t>&b;</w:t></w:r></w:p>" + wEnd;
    ZipWriter huge;
    // 65u << 20 is 68,157,440 bytes of spaces, one MiB above the 64 MiB limit named in the
    // expected reason.
    huge.Add("word/document.xml", w + std::string(65u << 20, ' ') + wEnd);
    ZipWriter damaged;
    // The entry's raw data is replaced by bytes that do not inflate. The part is still listed in
    // the package, but reading its data fails with "damaged".
    damaged.Add("word/document.xml", w + "<w:p><w:r><w:t>text</w:t></w:r></w:p>" + wEnd).rawData =
        std::string("\xFF\xFF\xFF\xFF not deflate");
    ZipWriter spreadsheet;
    // An OpenDocument package whose body is a spreadsheet rather than text, for the ODT reader's
    // document-type check.
    spreadsheet.Add("content.xml",
        std::string("<office:document-content ") + kOdfNamespaces +
            "><office:body><office:spreadsheet/></office:body></office:document-content>");

    // An empty reason means the case only requires a non-empty error, not one exact wording.
    const struct {
        const char* name;
        std::string bytes;
        BytesReader read;
        std::string reason;
    } kCases[] = {
        {"docx: not a ZIP package", "plain text", ReadDocxBytes, "not a ZIP package"},
        {"docx: a package without a document", DocxWithMain("<x/>", "xl/workbook.xml").substr(0), ReadDocxBytes,
            "unsupported document type"},
        {"docx: a spreadsheet template's main part", DocxWithMain("<workbook/>"), ReadDocxBytes,
            "unsupported document type"},
        {"docx: damaged XML", DocxWithMain(w + "<w:p><w:r><w:t>text</w:t></w:r></w:p><w:p w:rsid=novalue>" + wEnd),
            ReadDocxBytes, ""},
        {"docx: entities", DocxWithMain(entities), ReadDocxBytes, ""},
        {"docx: deep nesting",
            DocxWithMain(w + Nested("<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", 400, "") + wEnd), ReadDocxBytes,
            "the document is nested too deeply"},
        {"docx: deep nesting in a paragraph",
            DocxWithMain(w + "<w:p>" + Nested("<w:hyperlink>", "</w:hyperlink>", 400, "") + "</w:p>" + wEnd),
            ReadDocxBytes, "the document is nested too deeply"},
        {"docx: a huge part", huge.Build(), ReadDocxBytes, "the part \"word/document.xml\" is larger than 64 MiB"},
        {"docx: a damaged part", damaged.Build(), ReadDocxBytes, "the part \"word/document.xml\" is damaged"},
        {"docx: truncated package", SampleDocx().substr(0, 300), ReadDocxBytes, ""},
        {"odt: not a ZIP package", "", ReadOdtBytes, "not a ZIP package"},
        {"odt: a spreadsheet", spreadsheet.Build(), ReadOdtBytes, "unsupported document type"},
        {"odt: deep lists",
            MakeOdt(Nested("<text:list><text:list-item>", "</text:list-item></text:list>", 300, "<text:p>x</text:p>")),
            ReadOdtBytes, "the document is nested too deeply"},
        {"odt: deep spans", MakeOdt("<text:p>" + Nested("<text:span>", "</text:span>", 400, "x") + "</text:p>"),
            ReadOdtBytes, "the document is nested too deeply"},
        {"word2003: another XML file", "<?xml version=\"1.0\"?><catalog><w:wordDocument/></catalog>", ReadWord2003Xml,
            "unsupported document type"},
        {"word2003: entities",
            "<?xml version=\"1.0\"?><w:wordDocument xmlns:w=\"x\"><!DOCTYPE x [<!ENTITY a \"b\">]></w:wordDocument>",
            ReadWord2003Xml, ""},
        {"word2003: deep nesting", MakeWord2003Xml(Nested("<wx:sub-section>", "</wx:sub-section>", 400, "<w:p/>")),
            ReadWord2003Xml, "the document is nested too deeply"},
    };
    // Every case starts from a StyledText that already holds 3 paragraphs. After the read, the
    // text must still hold exactly those 3, so the reader neither cleared it nor appended to it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        StyledText text;
        text.paragraphs.resize(3); // left as it was on a refusal
        std::string error;
        EXPECT_FALSE(c.read(c.bytes, &text, &error));
        // A refusal must always come with some message, even where the exact wording is not
        // pinned.
        EXPECT_FALSE(error.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(error, c.reason);
        }
        // If the count differs, the reader wrote part of its output into the caller's text before
        // refusing.
        EXPECT_EQ(text.paragraphs.size(), 3u);
    }
}

TEST(OfficeReaders, OfficeOpenXmlDetails)
{
    // A main part found through the package relationships, under another name; a paragraph style chain that
    // loops; a text box inside a drawing given twice (choice and fallback) gives its text once; numbering
    // that continues and restarts per level.
    const std::string styles = std::string("<w:styles ") + kWordNamespaces +
        "><w:style w:type=\"paragraph\" w:styleId=\"A\"><w:basedOn w:val=\"B\"/><w:rPr><w:i/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/><w:rPr><w:b/></w:rPr></w:style>"
        "</w:styles>";
    // Abstract list 5 starts level 0 at 3 with the label "%1." and labels level 1 "%1.%2" in
    // capital letters. Number 7 points at it. Level 1 restarts under each level-0 item, so the
    // items read 3., 3.A, 3.B, 4., 4.A.
    const std::string numbering = std::string("<w:numbering ") + kWordNamespaces +
        "><w:abstractNum w:abstractNumId=\"5\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/><w:numFmt w:val=\"decimal\"/>"
        "<w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"upperLetter\"/>"
        "<w:lvlText w:val=\"%1.%2\"/></w:lvl></w:abstractNum><w:num w:numId=\"7\"><w:abstractNumId w:val=\"5\"/>"
        "</w:num></w:numbering>";
    // Builds a paragraph in list 7 at the given level. Only the level differs between items.
    auto item = [](int level, const std::string& words) {
        return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
            "\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr><w:r><w:t>" + words + "</w:t></w:r></w:p>";
    };
    // The drawing gives the same text box twice, once as Choice and once as Fallback, yet "boxed"
    // appears once, before the paragraph that anchors it. In the last paragraph the field
    // instruction is dropped, the no-break hyphen becomes a character, and w:cr becomes a line
    // break.
    const std::string body = "<w:p><w:pPr><w:pStyle w:val=\"A\"/></w:pPr><w:r><w:t>looped</w:t></w:r>"
                             "<w:r><mc:AlternateContent><mc:Choice><w:drawing><wp:inline><a:graphic><w:txbxContent>"
                             "<w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></a:graphic></wp:inline>"
                             "</w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>boxed</w:t>"
                             "</w:r></w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>" +
        item(0, "three") + item(1, "sub one") + item(1, "sub two") + item(0, "four") + item(1, "sub again") +
        "<w:p><w:r><w:instrText>HYPERLINK x</w:instrText><w:t>shown</w:t><w:noBreakHyphen/><w:cr/></w:r></w:p>";
    ZipWriter zip;
    // The root relationship uses the other officeDocument type URI, which the reader must also
    // accept. It has no namespace and an absolute target, so the main part is found at
    // main/doc.xml and not at word/document.xml.
    zip.Add("_rels/.rels",
        "<Relationships><Relationship Id=\"r\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/"
        "officeDocument\" Target=\"/main/doc.xml\"/></Relationships>");
    // The main part's relationships resolve relative to main/: "../parts/s.xml" leads to
    // parts/s.xml and "n.xml" to main/n.xml. The types are bare, ending only in styles and
    // numbering.
    zip.Add("main/_rels/doc.xml.rels",
        "<Relationships><Relationship Id=\"a\" Type=\"x/styles\" Target=\"../parts/s.xml\"/>"
        "<Relationship Id=\"b\" Type=\"x/numbering\" Target=\"n.xml\"/></Relationships>");
    zip.Add(
        "main/doc.xml", std::string("<w:document ") + kWordNamespaces + "><w:body>" + body + "</w:body></w:document>");
    zip.Add("parts/s.xml", styles);
    zip.Add("main/n.xml", numbering);
    StyledText text;
    std::string error;
    ASSERT_TRUE(ReadDocxBytes(zip.Build(), &text, &error)) << error;
    EXPECT_EQ(text.PlainText(),
        "boxed\nlooped\n3.\tthree\n3.A\tsub one\n3.B\tsub two\n4.\tfour\n4.A\tsub again\nshown\xE2\x80\x91\n");
    const StyledRun* looped = RunWithText(text, "looped");
    ASSERT_NE(looped, nullptr);
    // Style A is based on B and B on A, so the chain loops. The run still gets A's italic and B's
    // bold, which shows the loop is followed once and then stopped.
    EXPECT_TRUE(looped->style.bold);
    EXPECT_TRUE(looped->style.italic);
}

TEST(OfficeReaders, OpenDocumentDetails)
{
    // Spaces: text:s counts, runs of white space collapse, a list that continues its numbering, a heading
    // inside a section, a text box's paragraph before its anchor, a percentage size of the parent's.
    const std::string body =
        "<text:section><text:h>In <text:s text:c=\"3\"/>section</text:h></text:section>"
        "<text:p>anchor <draw:frame><draw:text-box><text:p>in box</text:p></draw:text-box></draw:frame>text</text:p>"
        "<text:list text:style-name=\"L1\"><text:list-item><text:p>one</text:p></text:list-item></text:list>"
        "<text:p>between</text:p>"
        "<text:list text:style-name=\"L1\" text:continue-numbering=\"true\"><text:list-item><text:p>two</text:p>"
        "<text:p>second paragraph</text:p></text:list-item><text:list-item text:start-value=\"9\"><text:p>nine</text:p>"
        "</text:list-item></text:list>"
        "<text:p>a<text:span text:style-name=\"T1\">\n\n  b  </text:span>  c  </text:p>";
    StyledText text;
    std::string error;
    ASSERT_TRUE(ReadOdtBytes(MakeOdt(body), &text, &error)) << error;
    EXPECT_EQ(text.PlainText(),
        "In    section\nin box\nanchor text\ni)\tone\nbetween\nii)\ttwo\nsecond paragraph\nix)\tnine\na b c");
}

TEST(OfficeReaders, WebArchivesAreDecodedByTheirEncodingName)
{
    std::string utf8, error;
    bool html = false;
    // The main resource is decoded to UTF-8, and html is set from its type.
    ASSERT_TRUE(WebArchiveMainText(SampleWebArchive(), &utf8, &html, &error)) << error;
    EXPECT_TRUE(html);
    EXPECT_NE(utf8.find("Juliet caf\xC3\xA9 "), std::string::npos); // Windows-1252 by the archive's name

    // The same archive as a binary property list.
    plist_t root = nullptr;
    const std::string xml = SampleWebArchive();
    // libplist turns the XML archive into a binary property list. A null root after parsing means
    // the sample did not parse.
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    // The tree is freed once the binary is produced. The binary buffer belongs to the caller and
    // is freed with free() after it is copied into bin.
    plist_free(root);
    ASSERT_NE(binary, nullptr);
    const std::string bin(binary, length);
    free(binary);
    // Checks that the converted bytes really start with the binary plist signature, so the second
    // read goes through the binary path.
    ASSERT_EQ(bin.rfind("bplist00", 0), 0u);
    std::string fromBinary;
    ASSERT_TRUE(WebArchiveMainText(bin, &fromBinary, &html, &error)) << error;
    EXPECT_EQ(fromBinary, utf8);

    // UTF-16 with the FF FE mark is read as little-endian, while UTF-16BE has no mark. Latin-1 E9
    // becomes C3 A9. With no name the bytes are kept when they are valid UTF-8. With an unknown
    // name, E9 still comes out as C3 A9.
    const struct {
        const char* name;
        std::string archive;
        const char* expected;
    } kEncodings[] = {
        {"UTF-16 with its mark", MakeWebArchive(std::string("\xFF\xFEh\0i\0", 6), "utf-16"), "hi"},
        {"UTF-16BE", MakeWebArchive(std::string("\0h\0i", 4), "UTF-16BE"), "hi"},
        {"Latin-1", MakeWebArchive("\xE9t\xE9", "ISO-8859-1"), "\xC3\xA9t\xC3\xA9"},
        {"Cyrillic code page", MakeWebArchive("\xC4\xE0", "windows-1251"), "\xD0\x94\xD0\xB0"},
        {"no name, valid UTF-8", MakeWebArchive("\xC3\xA9", ""), "\xC3\xA9"},
        {"unknown name, not UTF-8", MakeWebArchive("\xE9", "x-unknown"), "\xC3\xA9"},
    };
    for (const auto& c : kEncodings) {
        SCOPED_TRACE(c.name);
        // The same utf8 string is reused for every case. Comparing it for equality shows the
        // output replaces what was there rather than appending to it.
        ASSERT_TRUE(WebArchiveMainText(c.archive, &utf8, &html, &error)) << error;
        EXPECT_EQ(utf8, c.expected);
    }

    // A plain-text main resource needs no HTML reader.
    StyledText text;
    // With text/plain as the main resource's type, the text is kept line for line as two
    // paragraphs.
    ASSERT_TRUE(ReadWebArchive(MakeWebArchive("first\nsecond", "UTF-8", "text/plain"), &text, &error)) << error;
    EXPECT_EQ(text.PlainText(), "first\nsecond");

    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } kBad[] = {
        {"not a property list", "<html>not an archive</html>", "not a web archive (no property list)"},
        {"no main resource", MakeWebArchive("x", "UTF-8", "text/html", false), "the web archive has no main resource"},
        {"main resource without data",
            "<plist version=\"1.0\"><dict><key>WebMainResource</key><dict><key>WebResourceURL</key><string>x</string>"
            "</dict></dict></plist>",
            "the web archive's main resource has no data"},
        {"main resource that is no dictionary",
            "<plist version=\"1.0\"><dict><key>WebMainResource</key><string>x</string></dict></plist>",
            "the web archive has no main resource"},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.name);
        // Each bad archive must fail with its exact reason, overwriting the message from any
        // earlier call.
        EXPECT_FALSE(WebArchiveMainText(c.bytes, &utf8, &html, &error));
        EXPECT_EQ(error, c.reason);
    }
}

// What the text jobs print on standard error for one file, and whether it was read.
struct Dispatched {
    // read is the reader's result, stderrText is everything written to standard error during the
    // call, and text is what was read.
    bool read = false;
    std::string stderrText;
    StyledText text;
};

// Capture starts before the read and ends right after it, so only this file's messages are
// collected. The two gtest calls must be paired.
Dispatched ReadForPrinting(const std::filesystem::path& file)
{
    Dispatched out;
    XTextToPDFConverter converter;
    testing::internal::CaptureStderr();
    out.read = ReadTextFileForPrinting(converter, file, &out.text);
    out.stderrText = testing::internal::GetCapturedStderr();
    return out;
}

// The text jobs read each office kind by its extension (DocumentKind); kinds no reader reads keep "unsupported
// document type"; a refusal is one line naming the file and the reason.
TEST(OfficeReaders, TheTextJobsDispatchByDocumentKind)
{
    TempDir dir;
    const std::string docx = SampleDocx();
    const std::string odt = SampleOdt();
    // A package with the same body but the template main content type. The trailing underscore
    // avoids the keyword template.
    const std::string template_ =
        MakeDocx(DocxBody(), "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml");
    const struct {
        const char* name;
        std::string bytes;
        const char* reason; // null: read
    } kCases[] = {
        {"a.docx", docx, nullptr},
        {"a.docm", docx, nullptr},
        {"a.dotx", template_, nullptr},
        {"a.dotm", template_, nullptr},
        {"a.odt", odt, nullptr},
        {"a.ott", MakeOdt(OdtBody(), "application/vnd.oasis.opendocument.text-template"), nullptr},
        {"a.odm", MakeOdt(OdtBody(), "application/vnd.oasis.opendocument.text-master"), nullptr},
        {"a.oth", MakeOdt(OdtBody(), "application/vnd.oasis.opendocument.text-web"), nullptr},
        {"a.xml", SampleWord2003Xml(), nullptr},
        {"other.xml", "<?xml version=\"1.0\"?><catalog><book/></catalog>", "unsupported document type"},
        {"a.xltx", DocxWithMain("<workbook/>", "xl/workbook.xml"), "unsupported document type"},
        {"b.xltx", DocxWithMain("<workbook/>"), "unsupported document type"},
        {"a.pptx", docx, "unsupported document type"},
        {"a.xlsx", docx, "unsupported document type"},
        {"a.ods", odt, "unsupported document type"},
        {"a.odp", odt, "unsupported document type"},
        {"a.odg", odt, "unsupported document type"},
        {"a.key", odt, "unsupported document type"},
        {"broken.docx", docx.substr(0, docx.size() / 2), "not a ZIP package"},
        {"broken.odt", "not a zip", "not a ZIP package"},
        {"notword.doc", "plain words in a file named .doc", "not a Word document"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir.WriteFile(c.name, c.bytes);
        const Dispatched got = ReadForPrinting(file);
        if (c.reason == nullptr) {
            EXPECT_TRUE(got.read) << got.stderrText;
            // Every readable kind holds the same sample body, so each must give exactly 8
            // paragraphs.
            EXPECT_EQ(got.text.paragraphs.size(), 8u);
            EXPECT_EQ(got.stderrText, "");
        } else {
            EXPECT_FALSE(got.read);
            // One line naming the file; the ZIP reader may say what it found first on a line of its own.
            const std::string line = std::string("\"").append(file.string()).append("\": ") + c.reason + "\n";
            // Guards the substr below, which would go out of range if the captured text were
            // shorter than the expected line.
            ASSERT_GE(got.stderrText.size(), line.size()) << got.stderrText;
            // Only the tail is compared, so earlier lines, such as the ZIP reader's own, are
            // allowed before it.
            EXPECT_EQ(got.stderrText.substr(got.stderrText.size() - line.size()), line);
        }
    }
}

// Points the LibreOffice helper at a program for one test.
class OfficeProgramScope {
public:
    // Points the helper at the given program for the object's lifetime. The destructor passes
    // nullptr, so the override ends even when an assertion leaves the test early.
    explicit OfficeProgramScope(const std::filesystem::path& program) { SetOfficeProgramForTesting(program.c_str()); }
    ~OfficeProgramScope() { SetOfficeProgramForTesting(nullptr); }
};

TEST(OfficeReaders, WithoutLibreOfficeWordAndOpenOfficeFilesAreRefusedInOneLine)
{
    TempDir dir;
    // A program that would leave a mark if it were started.
    const std::filesystem::path marker = dir / "started";
    // If the helper ever started this script, it would create the marker file.
    const std::filesystem::path program = dir.WriteFile("soffice", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    {
        // The scope is held in an inner block, so its override ends before the next scope sets
        // another program.
        OfficeProgramScope scope(program);
        // Not OLE2: refused before LibreOffice starts.
        const Dispatched got = ReadForPrinting(dir.WriteFile("fake.doc", "PK\x03\x04 a zip named .doc"));
        EXPECT_EQ(got.stderrText,
            std::string("\"").append((dir / "fake.doc").string()).append("\": ") + "not a Word document\n");
        // No marker file means the script was never run.
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // A program path that does not exist, so LibreOffice cannot be found.
    OfficeProgramScope scope(dir / "missing" / "soffice");
    // The eight-byte OLE2 signature. Files that start with it pass the signature check and reach
    // the point where LibreOffice would be needed.
    const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const struct {
        const char* name;
        const char* line;
    } kCases[] = {
        {"a.doc", "Word (.doc) documents need LibreOffice (soffice)"},
        {"a.sxw", "OpenOffice.org text documents need LibreOffice (soffice)"},
        {"a.stw", "OpenOffice.org text documents need LibreOffice (soffice)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir.WriteFile(c.name, ole2 + "rest");
        const Dispatched got = ReadForPrinting(file);
        EXPECT_FALSE(got.read);
        EXPECT_EQ(got.stderrText, std::string("\"").append(file.string()).append("\": ") + c.line + "\n");
    }

    // PDF to text's Word kind fails before any page, in one line, and writes nothing.
    const std::filesystem::path pdf = dir / "words.pdf";
    // A one-page PDF with one line of text.
    ASSERT_TRUE(WriteTextPdf(pdf, {{{"some words on the page"}}}));
    PDFToTextConversionOptions options;
    options.sourceURL = pdf;
    options.destinationURL = dir / "out";
    std::filesystem::create_directory(options.destinationURL);
    // Asks for Word (.doc) output through the Word document type.
    options.extension = "doc";
    options.documentType = PDFToTextWord;
    testing::internal::CaptureStderr();
    const bool ok = ConvertPDFToText(&options);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(said,
        std::string("\"").append(pdf.string()).append("\": ") +
            "Word (.doc) documents need LibreOffice (soffice): no text is converted\n");
    // Nothing may be left in the output folder when the conversion fails.
    EXPECT_TRUE(std::filesystem::is_empty(options.destinationURL));
}

} // namespace
