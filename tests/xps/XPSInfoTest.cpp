/*
 * Tests the JSON report of the xpsinfo tool. Packages made by the builder are compared with golden
 * JSON files, which the tests can also rewrite. The tests check that the XPS and OpenXPS versions
 * of one package differ only in the file name, how JsonString escapes text, and that real corpus
 * packages open and load every page. They also check that the invalid corpus fails with exit code
 * 1, and that the standalone tool's exit status and output match the in-process XpsInfo call.
 * kGoldenDir and kCorpusDir are set once at static initialization and shared by the tests.
 */
#include "XpsInfo.h"
#include "TempDir.h"
#include "XPSPage.h"
#include "XpsDocTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

using Flavor = XpsBuilder::Flavor;

const std::filesystem::path kGoldenDir = std::filesystem::path(VELLUMAX_SOURCE_DIR) / "tests/xps/golden";

// The shared corpus beside the source tree; a worktree under <top>/wt/<name> finds it two levels up.
std::filesystem::path CorpusDir()
{
    // The configured corpus directory is tried first, then the path relative to the source tree; a
    // candidate counts only if it has an "invalid" subdirectory, which InvalidCorpusFailsCleanly
    // walks.
    for (std::filesystem::path candidate : {std::filesystem::path(VELLUMAX_CORPUS_DIR),
             std::filesystem::path(VELLUMAX_SOURCE_DIR) / "../../shared/corpus"})
        if (std::filesystem::exists(candidate / "invalid"))
            return candidate;
    // An empty path when no candidate fits, so the corpus tests stop at their ASSERT_FALSE instead
    // of failing inside directory_iterator.
    return {};
}

const std::filesystem::path kCorpusDir = CorpusDir();

std::string ReadText(const std::filesystem::path& path)
{
    // The file is read in binary mode so the golden comparison is byte for byte, with no newline
    // translation.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The builder fixtures with golden xpsinfo output, by file name.
XpsBuilder Fixture(const std::string& name)
{
    // Each name in kGoldens needs a branch here; any other name falls through to an empty builder.
    if (name == "two-documents.xps")
        return XpsBuilder::SampleTwoDocuments(Flavor::XPS);
    if (name == "two-documents.oxps")
        return XpsBuilder::SampleTwoDocuments(Flavor::OpenXPS);
    if (name == "one-page-utf16.xps") {
        XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
        // The UTF-16LE part encoding, together with a title holding multi-byte UTF-8, a quote, a
        // tab and a backslash, exercises both decoding and JSON escaping in one golden.
        builder.DefaultOptions().encoding = XpsBuilder::Encoding::UTF16LE;
        builder.AddCoreProperty("dc:title", "Caf\xC3\xA9 \xF0\x9F\x93\x84 \"quoted\"\t\\");
        builder.AddCoreProperty("keywords", "plain");
        builder.AddCoreProperty("dcterms:modified", "not a date");
        return builder;
    }
    if (name == "damaged.xps") {
        // Pages failing to load in every way, a missing structure part, core properties without part.
        XpsBuilder builder;
        auto& document = builder.AddDocument();
        // Each markup replaces one page part, and each page gets the fractional content width
        // "300.9".
        for (const char* markup : {"<Foo/>", "<FixedPage Height=\"1\"/>", "<FixedPage Width=\"1\"/>", "<FixedPage"}) {
            auto& page = builder.AddPage(document);
            page.contentWidth = "300.9";
            page.contentHeight = "400";
            builder.Override(page.name, markup);
        }
        // A link target name holding a byte that is not valid UTF-8; the literal is split so the
        // hex escape stops after FF.
        builder.AddPage(document).linkTargets = {"bad\xFF"
                                                 "name"};
        // The document claims a structure part with an outline entry, but the part itself is
        // omitted; likewise a core property is set, then the core properties part is dropped.
        document.structure = true;
        document.outline = {{"1", "#0", "x"}};
        builder.Options(document.structureName).omit = true;
        builder.AddCoreProperty("dc:title", "t");
        builder.Options("/docProps/core.xml").omit = true;
        return builder;
    }
    return XpsBuilder();
}

// Every name here must have a matching "<name>.json" in kGoldenDir unless the update mode is on.
const char* const kGoldens[] = {"two-documents.xps", "two-documents.oxps", "one-page-utf16.xps", "damaged.xps"};

// Writes the fixture bytes into a fresh temporary directory and runs XpsInfo with the bare name as
// its label, which TwinsDifferOnlyInTheFileName finds in the JSON. Diagnostics on stderr are
// captured and dropped.
std::string InfoOf(const std::string& name, int* exitCode)
{
    TempDir dir;
    auto file = dir.WriteFile(name, Fixture(name).bytes());
    testing::internal::CaptureStderr();
    std::string json = XpsInfo(file, name, exitCode);
    testing::internal::GetCapturedStderr();
    return json;
}

} // namespace

// Set VELLUMAX_UPDATE_GOLDENS=1 to rewrite the golden files from the current output.
TEST(XpsInfo, BuilderFixturesMatchTheirGoldens)
{
    // Only the presence of the variable is checked, so any value, even "0", turns on rewriting.
    bool update = std::getenv("VELLUMAX_UPDATE_GOLDENS") != nullptr;
    for (const char* name : kGoldens) {
        SCOPED_TRACE(name);
        int exitCode = -1;
        std::string json = InfoOf(name, &exitCode);
        EXPECT_EQ(exitCode, 0);
        auto golden = kGoldenDir / (std::string(name) + ".json");
        if (update) {
            // In update mode the exit code is still checked, but the comparison is skipped and a
            // failed write goes unnoticed.
            std::ofstream(golden, std::ios::binary) << json;
            continue;
        }
        EXPECT_EQ(json, ReadText(golden));
    }
}

TEST(XpsInfo, TwinsDifferOnlyInTheFileName)
{
    int exitCode = -1;
    std::string xps = InfoOf("two-documents.xps", &exitCode);
    std::string oxps = InfoOf("two-documents.oxps", &exitCode);
    // The outputs must differ first, so the replacement below is what makes them equal; only the
    // first occurrence of the name is replaced.
    ASSERT_NE(xps, oxps);
    size_t at = xps.find("two-documents.xps");
    ASSERT_NE(at, std::string::npos);
    xps.replace(at, std::string("two-documents.xps").size(), "two-documents.oxps");
    EXPECT_EQ(xps, oxps);
}

TEST(XpsInfo, JsonStrings)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\n\n\r\t\x01", "\"q\\\"b\\\\n\\n\\r\\t\\u0001\""},
        {"\xC3\xA9\xF0\x9F\x93\x84", "\"\xC3\xA9\xF0\x9F\x93\x84\""},
        {"a\xFF"
         "b",
            "\"a\xEF\xBF\xBD"
            "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""}, // truncated sequence
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""}, // over-long form
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // surrogate
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonString(c.in), c.out);
}

namespace {

struct CorpusFile {
    const char* name;
    // Expected page total over all FixedDocuments of the package.
    int32_t pages; // counted by hand from the PageContent elements of its FixedDocuments
    int32_t fixedDocuments;
};

// Must list every .xps and .oxps file directly in the corpus directory; the count check below
// fails when a file is added or removed.
const CorpusFile kCorpus[] = {
    {"asposepage-crosspkg-input1-presentation.xps", 3, 1},
    {"asposepage-input-feature-demo.xps", 1, 1},
    {"asposepage-java-horizontalgradient.xps", 1, 1},
    {"asposepage-printtickets-input2-13pages.xps", 13, 4},
    {"asposepage-printtickets-input3.xps", 3, 1},
    {"asposepage-sample3-33pages.xps", 33, 1},
    {"asposepdf-printing-35925_4_6.xps", 1, 1},
    {"asposepdf-samples-new.oxps", 2, 1},
    {"asposewords-odf-text-reference-18pages.xps", 18, 1},
    {"asposewords-test-doc-5pages.xps", 5, 1},
    {"groupdocs-sample.oxps", 4, 1},
    {"groupdocs-skgm-purchase-report.xps", 1, 1},
    {"win7samples-xpsloadmodifysave-sample1.xps", 1, 1},
    {"wpfsamples-chocolate.xps", 4, 1},
    {"wpfsamples-officeinhealthcare.xps", 6, 2},
    {"wpfsamples-spec-withstructure.xps", 2, 1},
};

} // namespace

TEST(XpsInfo, CorpusPackagesOpenWithEveryPage)
{
    ASSERT_FALSE(kCorpusDir.empty()) << "no corpus beside the source tree";
    size_t seen = 0;
    // Only regular files with the two extensions are counted, so the "invalid" subdirectory is
    // skipped.
    for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir)) {
        std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".xps" || extension == ".oxps"))
            ++seen;
    }
    EXPECT_EQ(seen, std::size(kCorpus)) << "the corpus changed: update the table";
    for (const CorpusFile& file : kCorpus) {
        SCOPED_TRACE(file.name);
        testing::internal::CaptureStderr();
        XPSDocument document;
        bool opened = document.Open(kCorpusDir / file.name);
        ASSERT_TRUE(opened);
        EXPECT_EQ(document.lastError(), 0);
        EXPECT_EQ(document.pageCount, file.pages);
        int32_t documents = 0;
        // FixedDocuments form a singly linked list through next, as the pages do below.
        for (XPSFixedDocument* fixed = document.fixedDocuments.get(); fixed; fixed = fixed->next.get())
            ++documents;
        EXPECT_EQ(documents, file.fixedDocuments);
        for (XPSPage* page = document.pages.get(); page; page = page->next.get()) {
            EXPECT_NO_THROW(page->Load()) << page->name;
            EXPECT_GT(page->width, 0);
            EXPECT_GT(page->height, 0);
            XRect bounds = document.GetPageBoundsByIndex(page->index);
            // The right edge of the page bounds, truncated to an integer, must equal the loaded
            // page width.
            EXPECT_EQ(static_cast<int32_t>(bounds.x2), page->width) << page->name;
        }
        EXPECT_NO_THROW(document.LoadOutline());
        EXPECT_NO_THROW(document.ReadCoreProperties());
        std::map<std::string, int32_t> resources;
        // Resources are counted over the page range 1 to pageCount.
        EXPECT_NO_THROW(document.CountRequiredResources(resources, 1, document.pageCount));
        testing::internal::GetCapturedStderr();
    }
}

TEST(XpsInfo, InvalidCorpusFailsCleanly)
{
    ASSERT_FALSE(kCorpusDir.empty()) << "no corpus beside the source tree";
    // Every file in the invalid directory must give exit code 1, whatever its error.
    for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir / "invalid")) {
        SCOPED_TRACE(entry.path().filename().string());
        int exitCode = -1;
        testing::internal::CaptureStderr();
        std::string json = XpsInfo(entry.path(), "x", &exitCode);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, 1);
        if (entry.path().filename() == "asposepdf-printing-35925_1_3-truncated-stream.xps") {
            EXPECT_NE(json.find("\"error\": -97,"), std::string::npos) << json; // no end record: not a ZIP
        }
    }
}

// The tool itself: output on standard output, exit status 0 / 1 / 2.
TEST(XpsInfo, ToolExitStatus)
{
    TempDir dir;
    auto good = dir.WriteFile("good.xps", XpsBuilder::SampleTwoDocuments(Flavor::XPS).bytes());
    // A hundred 'z' bytes, which is not a ZIP package.
    auto bad = dir.WriteFile("bad.xps", std::string(100, 'z'));
    std::string tool = std::string(VELLUMAX_TOOLS_DIR) + "/xpsinfo";
    struct Case {
        std::string arguments;
        int status;
        const char* contains;
    };
    // A good package exits 0 and reports its three pages; a bad one exits 1 but still prints JSON
    // with "opened": false; no argument or two arguments exit 2 with nothing on standard output.
    const Case cases[] = {
        {"'" + good.string() + "'", 0, "\"pageCount\": 3,"},
        {"'" + bad.string() + "'", 1, "\"opened\": false,"},
        {"", 2, nullptr},
        {"a b", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Stderr is sent to /dev/null by the shell, so output holds standard output only.
        std::string command = tool + " " + c.arguments + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        // pclose gives a wait status, which WIFEXITED and WEXITSTATUS decode.
        int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        if (c.contains)
            EXPECT_NE(output.find(c.contains), std::string::npos) << output;
        else
            EXPECT_TRUE(output.empty());
    }
    // The JSON written by the tool is what the library gives in process.
    testing::internal::CaptureStderr();
    // The label is the full path, as it appears on the tool's command line, so the two outputs can
    // match byte for byte.
    std::string inProcess = XpsInfo(good, good.string());
    testing::internal::GetCapturedStderr();
    FILE* pipe = popen((tool + " '" + good.string() + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    EXPECT_EQ(output, inProcess);
}
