// PDF to text: names, page ranges, the count rule, every output kind read back by independent readers or by our
// package reader, passwords, cancellation, and failed writes that leave nothing behind.
#include "engine/text/PDFToText.h"
#include "engine/text/OfficeTextWriters.h"
#include "engine/text/RtfWriter.h"

#include "PlatformOffice.h"
#include "XError.h"
#include "XErrorCodes.h"
#include "XMLNode.h"
#include "XZipArchive.h"
#include "pdfrender/PdfRenderDocument.h"
#include "textprint/StyledText.h"

#include "PdfReaders.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TextPdfs.h"
#include "WriteLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// File names directly inside folder, with no recursion, as a sorted set so that a whole folder can
// be compared with one EXPECT_EQ.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Sets only the source, destination folder, document kind and extension. Page range, per-page
// mode, password and base name keep their defaults.
PDFToTextConversionOptions Options(const fs::path& pdf, const fs::path& folder, int32_t kind, const char* extension)
{
    PDFToTextConversionOptions options;
    options.sourceURL = pdf;
    options.destinationURL = folder;
    options.documentType = kind;
    options.extension = extension;
    return options;
}

// Every element of a parsed part, in document order.
std::vector<const XMLNode*> Elements(const XMLNode* container)
{
    // An iterative pre-order walk. Each popped node pushes its next sibling and then its first
    // child, so the child is popped first and the output follows document order. The container
    // itself is not listed.
    std::vector<const XMLNode*> out;
    std::vector<const XMLNode*> stack;
    if (container->firstChild)
        stack.push_back(container->firstChild);
    while (!stack.empty()) {
        const XMLNode* node = stack.back();
        stack.pop_back();
        out.push_back(node);
        if (node->nextSibling)
            stack.push_back(node->nextSibling);
        if (node->firstChild)
            stack.push_back(node->firstChild);
    }
    return out;
}

// The part `name` of the package at `path`, parsed; its text runs (elements named `textElement`) joined, and
// whether a run with bold (an element `boldMarker` inside the run's properties, or a text style) holds `boldText`.
struct PackagePart {
    // elements points into container's tree, so the pointers are valid only while this PackagePart
    // lives.
    std::string text;
    std::vector<const XMLNode*> elements;
    XMLNode container;
};

// Returns void so that the ASSERT macros can be used. A failed ASSERT ends only this function and
// leaves part empty, and the caller's checks on it then fail.
void ReadPackagePart(const fs::path& path, const char* name, const char* textElement, PackagePart& part)
{
    XZipArchive archive;
    ASSERT_TRUE(archive.OpenFilePath(path));
    // The central directory is read first. Only then are the end-record check and the part lookup
    // possible.
    archive.ReadDirectory();
    ASSERT_TRUE(archive.HasEndRecord());
    std::unique_ptr<XPSPart> bytes = archive.ReadPart(name);
    ASSERT_TRUE(bytes) << name;
    XMLNode::Parse(&part.container, reinterpret_cast<const char*>(bytes->data.get()), size_t(bytes->size));
    part.elements = Elements(&part.container);
    // Text is collected only from elements named textElement that have text, joined without
    // separators. The two sample lines therefore read back as "Plain 5 €Heavy words".
    for (const XMLNode* node : part.elements)
        if (node->name == textElement && node->text)
            part.text += *node->text;
}

class PdfToText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture writes three PDFs into a fresh folder for each test: 12 numbered pages, 1
        // page, and a page with a plain line and a 24-point bold line.
        twelve = dir / "report.pdf";
        ASSERT_TRUE(WriteTextPdf(twelve, NumberedTextPages(12)));
        one = dir / "single.pdf";
        ASSERT_TRUE(WriteTextPdf(one, NumberedTextPages(1)));
        styled = dir / "styled.pdf";
        ASSERT_TRUE(WriteTextPdf(styled, {{TextPdfLine{"Plain 5 €"}, TextPdfLine{"Heavy words", 24, true}}}));
        out = dir / "out";
        fs::create_directory(out);
    }

    TempDir dir;
    fs::path twelve, one, styled, out;
};

TEST_F(PdfToText, Table)
{
    struct Row {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"12 pages per page are numbered -01 to -12",
            [&] {
                // Kind 1 with one file per page gives report-01.txt to report-12.txt. The numbers
                // are padded to two digits because the document has 12 pages.
                auto options = Options(twelve, out, 1, "txt");
                options.onePerPage = 1;
                ASSERT_TRUE(ConvertPDFToText(&options));
                std::set<std::string> expected;
                for (int n = 1; n <= 12; ++n)
                    expected.insert("report-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".txt");
                EXPECT_EQ(Names(out), expected);
                // A page's text has no trailing line break.
                EXPECT_EQ(ReadWholeFile(out / "report-07.txt"), "page 7");
            }},
        {"one page per page takes the bare base name",
            [&] {
                auto options = Options(one, out, 1, "txt");
                options.onePerPage = 1;
                ASSERT_TRUE(ConvertPDFToText(&options));
                // A one-page document gets no page suffix even in per-page mode.
                EXPECT_EQ(Names(out), std::set<std::string>{"single.txt"});
            }},
        {"a base name with a format directive stays literal",
            [&] {
                auto options = Options(twelve, out, 1, "txt");
                options.onePerPage = 1;
                // The base name is used literally and is never treated as a format string, so "%d"
                // stays as it is.
                options.baseName = "50%d";
                ASSERT_TRUE(ConvertPDFToText(&options));
                EXPECT_TRUE(fs::exists(out / "50%d-01.txt"));
                EXPECT_TRUE(fs::exists(out / "50%d-12.txt"));
            }},
        {"range from 3 with end 0 runs to the last page",
            [&] {
                auto options = Options(twelve, out, 1, "txt");
                // Range kind 2 from page 3 with end 0 runs to page 12, and the pages are joined by
                // single line breaks.
                options.pageRangeKind = 2;
                options.startPage = 3;
                options.endPage = 0;
                ASSERT_TRUE(ConvertPDFToText(&options));
                std::string expected = "page 3";
                for (int n = 4; n <= 12; ++n)
                    expected += "\npage " + std::to_string(n);
                EXPECT_EQ(ReadWholeFile(out / "report.txt"), expected);
            }},
        {"a start of 0 or beyond the last page gives false and no file",
            [&] {
                // Six calls, two range kinds by three bad starts, must all fail without writing
                // any file.
                for (int32_t kind : {1, 2})
                    for (int64_t start : {0, 13, -1}) {
                        auto options = Options(twelve, out, 1, "txt");
                        options.pageRangeKind = kind;
                        options.startPage = start;
                        EXPECT_FALSE(ConvertPDFToText(&options)) << kind << " " << start;
                    }
                EXPECT_TRUE(Names(out).empty());
            }},
        {"one page by kind 1",
            [&] {
                // Only page 5 is written. It is still padded to "05" because the padding follows
                // the document's 12 pages, not the one page in the range.
                auto options = Options(twelve, out, 1, "txt");
                options.pageRangeKind = 1;
                options.startPage = 5;
                options.onePerPage = 1;
                ASSERT_TRUE(ConvertPDFToText(&options));
                EXPECT_EQ(Names(out), std::set<std::string>{"report-05.txt"});
            }},
        {"UTF-16 starts FF FE and decodes back",
            [&] {
                // Kind 2 writes UTF-16 little-endian behind the FF FE mark.
                auto options = Options(styled, out, 2, "txt");
                ASSERT_TRUE(ConvertPDFToText(&options));
                const std::string bytes = ReadWholeFile(out / "styled.txt");
                ASSERT_GE(bytes.size(), 2u);
                EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
                std::u16string units;
                // Bytes after the mark are rebuilt as little-endian pairs. An odd trailing byte
                // would be skipped, so the even-size check below catches it.
                for (size_t i = 2; i + 1 < bytes.size(); i += 2)
                    units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
                EXPECT_EQ(units, u"Plain 5 €\nHeavy words");
                EXPECT_EQ(bytes.size() % 2, 0u);
            }},
        {"UTF-16 over pages: one FF FE, then each page's units, a line break between pages",
            [&] {
                const fs::path two = dir / "two.pdf";
                // Three pages with an empty middle page. The empty page adds no line break, and
                // the mark appears once, not once per page.
                ASSERT_TRUE(WriteTextPdf(two, {{TextPdfLine{"end €"}}, {}, {TextPdfLine{"start"}}}));
                auto options = Options(two, out, 2, "txt");
                ASSERT_TRUE(ConvertPDFToText(&options));
                std::string expected = "\xFF\xFE";
                // The expected bytes are encoded little-endian, low byte first, to match the
                // writer.
                for (char16_t unit : std::u16string(u"end €\nstart")) {
                    expected += char(unit & 0xFF);
                    expected += char(unit >> 8);
                }
                EXPECT_EQ(ReadWholeFile(out / "two.txt"), expected);
            }},
        {"RTF: a 24 pt bold run is \\fs48 with \\b, the euro sign \\u8364?",
            [&] {
                // Kind 3 writes RTF.
                auto options = Options(styled, out, 3, "rtf");
                ASSERT_TRUE(ConvertPDFToText(&options));
                const std::string rtf = ReadWholeFile(out / "styled.rtf");
                EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
                const size_t heavy = rtf.find("Heavy words");
                ASSERT_NE(heavy, std::string::npos) << rtf;
                // The span from the nearest '{' before "Heavy words" up to that text is the run's
                // opening control words. It must hold the size and the bold flag.
                const std::string group = rtf.substr(rtf.rfind('{', heavy), heavy - rtf.rfind('{', heavy));
                EXPECT_NE(group.find("\\fs48"), std::string::npos) << group;
                EXPECT_NE(group.find("\\b"), std::string::npos) << group;
                EXPECT_NE(rtf.find("Plain 5 \\u8364?"), std::string::npos) << rtf;
                EXPECT_NE(rtf.find("DejaVuSans-Bold;"), std::string::npos) << rtf;
            }},
        {"kind 4 is a folder whose TXT.rtf equals kind 3's file",
            [&] {
                // Kind 4 writes a package folder whose TXT.rtf must match kind 3's file byte for
                // byte.
                auto rtf = Options(styled, out, 3, "rtf");
                ASSERT_TRUE(ConvertPDFToText(&rtf));
                auto rtfd = Options(styled, out, 4, "rtfd");
                ASSERT_TRUE(ConvertPDFToText(&rtfd));
                ASSERT_TRUE(fs::is_directory(out / "styled.rtfd"));
                EXPECT_EQ(ReadWholeFile(out / "styled.rtfd" / "TXT.rtf"), ReadWholeFile(out / "styled.rtf"));
                // Again: the next free name, the first package left as it was; no staging folder stays.
                ASSERT_TRUE(ConvertPDFToText(&rtfd));
                // The second package takes the name "styled 1.rtfd", a space and a counter before
                // the extension.
                EXPECT_EQ(Names(out), (std::set<std::string>{"styled.rtf", "styled.rtfd", "styled 1.rtfd"}));
                EXPECT_EQ(Names(out / "styled 1.rtfd"), std::set<std::string>{"TXT.rtf"});
            }},
        {"Office Open XML reads back with its text and bold run",
            [&] {
                // Kind 6 writes Office Open XML.
                auto options = Options(styled, out, 6, "docx");
                ASSERT_TRUE(ConvertPDFToText(&options));
                const fs::path path = out / "styled.docx";
                PackagePart part;
                ReadPackagePart(path, "word/document.xml", "w:t", part);
                EXPECT_EQ(part.text, "Plain 5 €Heavy words");
                int boldRuns = 0;
                // A run is bold when its w:rPr holds a w:b. Exactly one run may be bold, and it
                // must hold "Heavy words".
                for (const XMLNode* node : part.elements)
                    if (node->name == "w:r") {
                        bool bold = false;
                        std::string text;
                        for (const XMLNode* child = node->firstChild; child; child = child->nextSibling) {
                            if (child->name == "w:rPr")
                                for (const XMLNode* p = child->firstChild; p; p = p->nextSibling)
                                    bold = bold || p->name == "w:b";
                            if (child->name == "w:t" && child->text)
                                text += *child->text;
                        }
                        if (bold) {
                            ++boldRuns;
                            EXPECT_EQ(text, "Heavy words");
                        }
                    }
                EXPECT_EQ(boldRuns, 1);
                // unzip -t checks the package's CRCs with an independent reader.
                const CommandResult test = RunCommand({"unzip", "-t", path.string()});
                EXPECT_EQ(test.status, 0) << test.out << test.err;
            }},
        {"OpenDocument reads back with mimetype first and stored, its text and bold style",
            [&] {
                // Kind 7 writes OpenDocument text.
                auto options = Options(styled, out, 7, "odt");
                ASSERT_TRUE(ConvertPDFToText(&options));
                const fs::path path = out / "styled.odt";
                const std::string bytes = ReadWholeFile(path);
                ASSERT_GT(bytes.size(), 77u);
                // Reads a little-endian 16-bit field of the first local file header.
                const auto u16 = [&](size_t at) { return uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8; };
                EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
                EXPECT_EQ(u16(8), 0); // stored
                EXPECT_EQ(u16(28), 0); // no extra field
                // The name begins after the 30-byte fixed header: "mimetype" at 30 and the 39-byte
                // type at 38. This is why more than 77 bytes are required.
                EXPECT_EQ(bytes.substr(30, 8), "mimetype");
                EXPECT_EQ(bytes.substr(38, 39), "application/vnd.oasis.opendocument.text");
                PackagePart part;
                ReadPackagePart(path, "content.xml", "text:span", part);
                EXPECT_EQ(part.text, "Plain 5 €Heavy words");
                std::set<std::string> boldStyles;
                // Collects the name of each style whose text properties set a bold font weight.
                // Exactly one such style may exist, and the "Heavy words" span must use it.
                for (const XMLNode* node : part.elements)
                    if (node->name == "style:text-properties" &&
                        std::string(XMLNode::GetAttribute(node, "fo:font-weight") ?: "") == "bold")
                        boldStyles.insert(XMLNode::GetAttribute(node->parent, "style:name"));
                ASSERT_EQ(boldStyles.size(), 1u);
                for (const XMLNode* node : part.elements) {
                    if (node->name == "text:span" && node->text && *node->text == "Heavy words") {
                        EXPECT_EQ(XMLNode::GetAttribute(node, "text:style-name"), *boldStyles.begin());
                    }
                }
                const CommandResult test = RunCommand({"unzip", "-t", path.string()});
                EXPECT_EQ(test.status, 0) << test.out << test.err;
            }},
        {"kind 5 without LibreOffice fails with a message and no file",
            [&] {
                // Points the helper at a program that does not exist. The override is cleared as
                // soon as the capture ends, before any expectation runs.
                SetOfficeProgramForTesting((dir / "no-soffice").c_str());
                auto options = Options(styled, out, 5, "doc");
                testing::internal::CaptureStderr();
                EXPECT_FALSE(ConvertPDFToText(&options));
                const std::string said = testing::internal::GetCapturedStderr();
                SetOfficeProgramForTesting(nullptr);
                EXPECT_EQ(said,
                    std::string("\"").append(styled.string()).append("\": ") +
                        "Word (.doc) documents need LibreOffice (soffice): no text is converted\n");
                EXPECT_TRUE(Names(out).empty());
            }},
        {"kind 9 is true and writes nothing",
            [&] {
                // Kind 9 reports success but writes no file.
                auto options = Options(styled, out, 9, "txt");
                EXPECT_TRUE(ConvertPDFToText(&options));
                EXPECT_TRUE(Names(out).empty());
            }},
        {"a wrong password gives false and no file; the right one opens",
            [&] {
                const fs::path locked = dir / "locked.pdf";
                // qpdf encrypts with AES-256, using right-one as the user password and owner-one
                // as the owner password.
                const CommandResult made = RunCommand(
                    {"qpdf", "--encrypt", "right-one", "owner-one", "256", "--", twelve.string(), locked.string()});
                ASSERT_EQ(made.status, 0);
                auto options = Options(locked, out, 1, "txt");
                options.password = "wrong-one";
                EXPECT_FALSE(ConvertPDFToText(&options));
                // Having no password fails too. The folder stays empty until the right password is
                // given.
                options.password.reset();
                EXPECT_FALSE(ConvertPDFToText(&options));
                EXPECT_TRUE(Names(out).empty());
                options.password = "right-one";
                EXPECT_TRUE(ConvertPDFToText(&options));
                EXPECT_EQ(Names(out), std::set<std::string>{"locked.txt"});
            }},
        {"a file that is no PDF fails",
            [&] {
                const fs::path junk = dir.WriteFile("junk.pdf", "not a PDF at all");
                auto options = Options(junk, out, 1, "txt");
                EXPECT_FALSE(ConvertPDFToText(&options));
                try {
                    // The converter's constructor throws XError with code 301 for a source that is
                    // not a PDF, while ConvertPDFToText turns the same failure into false.
                    XPDFToTextConverter converter(options);
                    ADD_FAILURE() << "no XError";
                } catch (const XError& error) {
                    EXPECT_EQ(error.code, XErrorCodes::kPDFToTextOpen);
                    EXPECT_EQ(error.code, 301);
                }
                options.sourceURL = dir / "missing.pdf";
                EXPECT_FALSE(ConvertPDFToText(&options));
                EXPECT_TRUE(Names(out).empty());
                // Null options give false instead of a crash.
                EXPECT_FALSE(ConvertPDFToText(nullptr));
            }},
        {"cancel after page 2 in one-file mode writes pages 1 and 2",
            [&] {
                // Cancellation is true once two pages have been reported. The call still returns
                // true, and the file holds just pages 1 and 2.
                auto options = Options(twelve, out, 1, "txt");
                std::vector<long> reported;
                options.progress.onPage = [&](long page) { reported.push_back(page); };
                options.progress.isConversionCancelled = [&] { return reported.size() >= 2; };
                EXPECT_TRUE(ConvertPDFToText(&options));
                EXPECT_EQ(reported, (std::vector<long>{1, 2}));
                EXPECT_EQ(ReadWholeFile(out / "report.txt"), "page 1\npage 2");
            }},
        {"pages \"end\" and \"start\" join as end, line break, start",
            [&] {
                const fs::path two = dir / "two.pdf";
                // Two one-line pages, written as plain text and as RTF.
                ASSERT_TRUE(WriteTextPdf(two, {{TextPdfLine{"end"}}, {TextPdfLine{"start"}}}));
                for (int32_t kind : {1, 3}) {
                    auto options = Options(two, out, kind, kind == 1 ? "txt" : "rtf");
                    ASSERT_TRUE(ConvertPDFToText(&options));
                }
                EXPECT_EQ(ReadWholeFile(out / "two.txt"), "end\nstart");
                const std::string rtf = ReadWholeFile(out / "two.rtf");
                // In RTF each page's text closes its group and ends with \par.
                EXPECT_NE(rtf.find("end}\\par"), std::string::npos) << rtf;
                EXPECT_NE(rtf.find("start}\\par"), std::string::npos) << rtf;
            }},
        {"pages without text are skipped; none with text gives false",
            [&] {
                const fs::path blank = dir / "blank.pdf";
                // Only the middle page has text. It is the single file and is named by its page
                // number, 2, with one digit because the document has three pages.
                ASSERT_TRUE(WriteTextPdf(blank, {{}, {TextPdfLine{"middle"}}, {}}));
                auto options = Options(blank, out, 1, "txt");
                options.onePerPage = 1;
                ASSERT_TRUE(ConvertPDFToText(&options));
                EXPECT_EQ(Names(out), std::set<std::string>{"blank-2.txt"});
                const fs::path empty = dir / "empty.pdf";
                ASSERT_TRUE(WriteTextPdf(empty, {{}, {}}));
                options.sourceURL = empty;
                // A document with no page of text fails, and the earlier file is left untouched.
                EXPECT_FALSE(ConvertPDFToText(&options));
                EXPECT_EQ(Names(out), std::set<std::string>{"blank-2.txt"});
            }},
        {"a base name that is no file name gives false",
            [&] {
                // A separator, an embedded NUL (the length-3 constructor keeps it), ".", ".." and
                // the empty name are each refused.
                for (const std::string& name :
                    {std::string("a/b"), std::string("a\0b", 3), std::string("."), std::string(".."), std::string()}) {
                    auto options = Options(one, out, 1, "txt");
                    options.baseName = name;
                    EXPECT_FALSE(ConvertPDFToText(&options)) << name;
                }
                EXPECT_TRUE(Names(out).empty());
            }},
        {"an existing output keeps its bytes; the new text takes the next name",
            [&] {
                // A file already holding the output name keeps its bytes. The new text goes to
                // "single 1.txt".
                const fs::path existing = out / "single.txt";
                {
                    std::ofstream(existing) << "keep me";
                }
                auto options = Options(one, out, 1, "txt");
                ASSERT_TRUE(ConvertPDFToText(&options));
                EXPECT_EQ(ReadWholeFile(existing), "keep me");
                EXPECT_EQ(ReadWholeFile(out / "single 1.txt"), "page 1");
            }},
        {"a missing folder fails every kind, leaving nothing",
            [&] {
                // Stderr is captured and dropped only to keep the log quiet. The missing folder
                // must not be created by any kind.
                for (int32_t kind : {1, 2, 3, 4, 6, 7}) {
                    auto options = Options(styled, dir / "missing", kind, "x");
                    testing::internal::CaptureStderr();
                    EXPECT_FALSE(ConvertPDFToText(&options)) << kind;
                    testing::internal::GetCapturedStderr();
                }
                EXPECT_FALSE(fs::exists(dir / "missing"));
            }},
        {"a short write fails every kind, leaving no file",
            [&] {
                // Two pages of 20 eight-point lines give output well beyond the write limit.
                const fs::path big = dir / "big.pdf";
                TextPdfPage page;
                for (int line = 0; line < 20; ++line)
                    page.push_back(
                        TextPdfLine{"a line of words long enough to fill the page " + std::to_string(line), 8});
                ASSERT_TRUE(WriteTextPdf(big, {page, page}));
                for (int32_t kind : {1, 2, 3, 4, 6, 7})
                    for (int64_t perPage : {0, 1}) {
                        auto options = Options(big, out, kind, "x");
                        options.onePerPage = perPage;
                        // RunWithWriteLimit caps writes at 200 bytes, and the lambda returns 1 on
                        // success. A status of 0 and an empty folder mean each kind failed and
                        // removed its partial output.
                        const int status = RunWithWriteLimit(200, [&] { return ConvertPDFToText(&options) ? 1 : 0; });
                        EXPECT_EQ(status, 0) << kind << " " << perPage;
                        EXPECT_TRUE(Names(out).empty()) << kind << " " << perPage;
                    }
            }},
    };
    // out is emptied and recreated before each row, so each row's Names checks see only that row's
    // files.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(out);
        fs::create_directory(out);
        row.run();
    }
}

TEST_F(PdfToText, CountRuleAndNames)
{
    // The rows show that a page counts when it holds a visible character, or when it has 20 or
    // more UTF-16 units even if they are all blank. Thus 19 spaces don't count and 20 do, and ten
    // characters beyond U+FFFF, at two units each, reach 20.
    const std::pair<std::string, bool> rows[] = {{std::string(19, ' '), false}, {std::string(20, ' '), true},
        {" \xEF\xBF\xBC ", false}, {"a", true}, {"", false}, {"\t\r\n\xC2\xA0\xE3\x80\x80", false},
        {"\xE2\x80\xA8x", true}, {std::string(10, '\n'), false},
        // Ten characters beyond U+FFFF are twenty UTF-16 units.
        {[] {
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += "\xF0\x9F\x98\x80";
             return s;
         }(),
            true}};
    for (const auto& [text, counts] : rows)
        EXPECT_EQ(PDFPageTextCounts(text), counts) << testing::PrintToString(text);

    // The page number is padded to the digit count of the page total: 12 pages give "07", 9 give
    // "3", and 1000 give "0042".
    EXPECT_EQ(PDFToTextPageName("report", 7, 12), "report-07");
    EXPECT_EQ(PDFToTextPageName("50%d", 3, 9), "50%d-3");
    EXPECT_EQ(PDFToTextPageName("r", 42, 1000), "r-0042");
}

TEST_F(PdfToText, RtfEscapesAndDocumentSetup)
{
    StyledText text;
    TextStyle big;
    big.size = 24;
    big.bold = true;
    // The braces in the family name must not reach the font table, which lists it as "Family".
    big.family = "Fam{ily}";
    text.paragraphs.push_back({{{"€ \xF0\x9F\x98\x80 {x}\\", big}, {"tab\there", TextStyle{}}}});
    const std::string rtf = WriteRTF(text);
    EXPECT_NE(rtf.find("\\u8364?"), std::string::npos) << rtf;
    // A character beyond U+FFFF becomes its surrogate pair as signed 16-bit values: 0xD83D is
    // 55357, and 55357 − 65536 = −10179; 0xDE00 is 56832, and 56832 − 65536 = −8704.
    EXPECT_NE(rtf.find("\\u-10179?\\u-8704?"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\{x\\}\\\\"), std::string::npos) << rtf;
    // Size 24 becomes \fs48 because RTF sizes are in half points.
    EXPECT_NE(rtf.find("\\fs48\\cf1\\b "), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("{\\f0\\fnil\\fcharset0 Family;}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("tab\\tab here"), std::string::npos) << rtf;
    // Balanced groups, whatever the text held.
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);

    // The office writers keep XML well formed whatever the text holds.
    StyledText hostile;
    // Markup characters are escaped and kept, while the control characters and the stray byte are
    // dropped. The text reads back as "<&>\" ok".
    hostile.paragraphs.push_back({{{std::string("<&>\"\x01\x7F\xFF ok"), TextStyle{}}}});
    for (auto writer : {WriteDOCX, WriteODT}) {
        const std::optional<std::string> bytes = writer(hostile);
        ASSERT_TRUE(bytes);
        TempDir dir;
        const fs::path path = dir.WriteFile("doc.zip", *bytes);
        PackagePart part;
        // The writer's function pointer picks the part to read and the element that holds its
        // text.
        const bool docx = writer == WriteDOCX;
        ReadPackagePart(path, docx ? "word/document.xml" : "content.xml", docx ? "w:t" : "text:span", part);
        EXPECT_EQ(part.text, "<&>\" ok");
    }
}

TEST_F(PdfToText, SecondReleaseRoutineReleasesTheDocument)
{
    TempDir dir;
    ASSERT_TRUE(WriteTextPdf(dir / "a.pdf", NumberedTextPages(2)));
    // The constructor opens the PDF. The document is then moved out so the release routine can be
    // called on it directly.
    XPDFToTextConverter converter(Options(dir / "a.pdf", dir.path(), 1, "txt"));
    ASSERT_TRUE(converter.document);
    std::unique_ptr<PdfRenderDocument> document = std::move(converter.document);
    EXPECT_EQ(document->PageCount(), 2);
    // The release routine must leave the caller's pointer null.
    ReleasePDFToTextDocument(document);
    EXPECT_EQ(document, nullptr);
}

TEST_F(PdfToText, ToolWritesEachKind)
{
    const std::string tool = std::string(VELLUMAX_TOOLS_DIR) + "/pdf2text";
    // --kind 3 with --per-page writes one RTF per page, the last being report-12.rtf.
    CommandResult result = RunCommand({tool, twelve.string(), out.string(), "--kind", "3", "--per-page"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(out / "report-12.rtf"));
    // With no kind given, the tool writes UTF-8 plain text.
    result = RunCommand({tool, styled.string(), out.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadWholeFile(out / "styled.txt"), "Plain 5 €\nHeavy words");
    {
        // Without soffice in its PATH the tool cannot write Word (.doc): status 1 and the reason.
        ScopedEnv env;
        // The command runs while ScopedEnv still holds the substitute PATH. The environment is
        // restored when the block ends.
        env.Set("PATH", (dir / "no-such-folder").string());
        result = RunCommand({tool, styled.string(), out.string(), "--kind", "5"});
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Word (.doc) documents need LibreOffice (soffice)"), std::string::npos) << result.err;
    // Leaving out the destination gives status 2, distinct from the conversion failure's 1.
    EXPECT_EQ(RunCommand({tool, styled.string()}).status, 2);
}

// The tool loads libzip (and the crypto library it brings) only when it packs an office document: a plain text
// job maps neither.
TEST_F(PdfToText, ToolNeedsNoZipLibraryAtStart)
{
    const std::string tool = std::string(VELLUMAX_TOOLS_DIR) + "/pdf2text";
    // readelf lists the libraries the tool needs at start. Neither libzip nor libcrypto may be
    // among them, yet a kind 6 job must still produce a package that unzip accepts.
    const CommandResult needed = RunCommand({"readelf", "--dynamic", tool});
    ASSERT_EQ(needed.status, 0) << needed.err;
    EXPECT_NE(needed.out.find("(NEEDED)"), std::string::npos) << needed.out;
    EXPECT_EQ(needed.out.find("libzip"), std::string::npos) << needed.out;
    EXPECT_EQ(needed.out.find("libcrypto"), std::string::npos) << needed.out;
    const CommandResult docx = RunCommand({tool, styled.string(), out.string(), "--kind", "6"});
    EXPECT_EQ(docx.status, 0) << docx.err;
    EXPECT_EQ(RunCommand({"unzip", "-t", (out / "styled.docx").string()}).status, 0);
}

} // namespace
