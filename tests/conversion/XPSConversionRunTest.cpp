// The conversion run every XPS driver is written on: page failures keep the rest of the document, whole
// failures and write failures commit nothing, and the output never replaces the input or anything but a
// regular file. Judged in process (failedPageCount) and through xpsconvert (exit status, messages, files).

#include "xps/XPSConversionRun.h"
#include "xps/VellumaxConversionSettings.h"

#include "../platform/UnnamedFilesSupport.h"
#include "ImageWriters.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "TestFonts.h"
#include "WriteLimit.h"
#include "XpsBuilder.h"

#include "XProgressInfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";
const char* kFont = "/Resources/Fonts/DejaVuSans.ttf";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// An opaque 4 x 4 PNG of one gray level.
std::string GrayPng(uint8_t level)
{
    PngSpec spec;
    spec.width = spec.height = 4;
    spec.colorType = 2;
    return WritePng(spec, std::vector<uint8_t>(4 * 4 * 3, level));
}

// Five pages, page n holding the text "Pagen" in embedded DejaVu Sans and an image of its own.
XpsBuilder FivePages()
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    for (int n = 1; n <= 5; ++n) {
        const std::string image = "/Resources/p" + std::to_string(n) + ".png";
        b.AddPage(doc,
            std::string("<Glyphs FontUri=\"") + kFont +
                "\" FontRenderingEmSize=\"40\" OriginX=\"100\" OriginY=\"200\" UnicodeString=\"Page" +
                std::to_string(n) +
                "\" Fill=\"#000000\" />"
                "<Path Data=\"M 100,300 L 140,300 140,340 100,340 Z\"><Path.Fill><ImageBrush ImageSource=\"" +
                image +
                "\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" Viewport=\"100,300,40,40\""
                " ViewportUnits=\"Absolute\"/></Path.Fill></Path>");
        b.AddRawPart(image, GrayPng(static_cast<uint8_t>(40 * n)));
    }
    const std::vector<uint8_t> font = TestFonts::ReadFile(TestFonts::DejaVuSans());
    b.AddRawPart(kFont, std::string(font.begin(), font.end()));
    return b;
}

// Switches the run's test hooks on for one scope.
struct ScopedHooks {
    explicit ScopedHooks(const XPSConversionTestHooks& hooks) { SetXPSConversionTestHooks(hooks); }
    ~ScopedHooks() { SetXPSConversionTestHooks({}); }
};

struct Kind {
    const char* name;
    int32_t outputKind;
    bool folder; // the destination is a folder
};
const Kind kKinds[] = {
    {"pdf", ConversionOutputPDF, false},
    {"utf8", ConversionOutputTextUTF8, false},
    {"png", ConversionOutputImagesPNG, true},
};

struct Outcome {
    bool ok = false;
    VellumaxConversionSettings settings;
    fs::path out;
};

Outcome ConvertInProcess(const TempDir& dir, const XpsBuilder& b, const Kind& kind, XProgressInfo* progress = nullptr)
{
    Outcome o;
    const fs::path in = dir / "in.xps";
    b.writeTo(in);
    o.out = kind.folder ? dir / "images" : dir / "out";
    if (kind.folder)
        fs::create_directory(o.out);
    o.settings.sourceURL = in;
    o.settings.destinationURL = o.out;
    o.settings.outputKind = kind.outputKind;
    o.settings.progress = progress;
    o.ok = ConvertXPSDocument(&o.settings, nullptr);
    return o;
}

// How many of "Page1" .. "Page5" the output holds, and which.
std::vector<int> PagesFound(const Kind& kind, const fs::path& out)
{
    std::vector<int> found;
    if (kind.folder) {
        for (const std::string& name : Names(out)) {
            const size_t at = name.find("_Page");
            if (at != std::string::npos)
                found.push_back(name[at + 5] - '0');
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    const std::string text =
        kind.outputKind == ConversionOutputPDF ? RunCommand({"pdftotext", out.string(), "-"}).out : ReadAll(out);
    for (int n = 1; n <= 5; ++n) {
        if (text.find("Page" + std::to_string(n)) != std::string::npos)
            found.push_back(n);
    }
    return found;
}

CommandResult Tool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), kTool);
    return RunCommand(arguments);
}

} // namespace

// A 5-page document whose page 3 fails: every driver converts the other four, keeps page 3 as far as it was
// drawn (a blank page in the PDF), writes back the count and answers false.
TEST(XPSConversionRun, AFailedPageKeepsTheRestOfTheDocument)
{
    for (bool whileDrawing : {false, true}) {
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(std::string(kind.name) + (whileDrawing ? ", after drawing" : ", when loaded"));
            XPSConversionTestHooks hooks;
            hooks.failPage = 2;
            hooks.failCode = -113;
            hooks.failWhileDrawing = whileDrawing;
            ScopedHooks scope(hooks);
            TempDir dir;
            Outcome o = ConvertInProcess(dir, FivePages(), kind);
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.settings.failedPageCount, 1);
            // Drawn before it failed, page 3 keeps its content; failed at load, it has none.
            const std::vector<int> expected =
                whileDrawing ? std::vector<int>{1, 2, 3, 4, 5} : std::vector<int>{1, 2, 4, 5};
            EXPECT_EQ(PagesFound(kind, o.out), expected);
            if (kind.outputKind == ConversionOutputPDF) {
                EXPECT_EQ(PdfInfo(o.out)["Pages"], "5");
                EXPECT_TRUE(QpdfCheck(o.out));
                const auto sizes = PdfPageSizes(o.out);
                ASSERT_EQ(sizes.size(), 5u);
                EXPECT_EQ(sizes[2], sizes[0]); // the size the page list gives
            }
        }
    }
}

// When no page of the range converts, the document failed as a whole: nothing committed, count 0.
TEST(XPSConversionRun, EveryPageFailingCommitsNothing)
{
    XpsBuilder b;
    auto& doc = b.AddDocument();
    b.AddPage(doc, "<Path Data=\"M 0,0 L 9,9 9,0 Z\" Fill=\"#FF0000\" />");
    for (const Kind& kind : kKinds) {
        if (kind.folder)
            continue;
        SCOPED_TRACE(kind.name);
        XPSConversionTestHooks hooks;
        hooks.failPage = 0;
        hooks.failWhileDrawing = true;
        ScopedHooks scope(hooks);
        TempDir dir;
        dir.WriteFile("out", "old bytes");
        Outcome o = ConvertInProcess(dir, b, kind);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.settings.failedPageCount, 0);
        EXPECT_EQ(ReadAll(o.out), "old bytes");
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "out"}));
    }
}

// A cancelled document commits nothing, for every kind: an existing file keeps its bytes, no temporary file is
// left beside it, and the images already extracted go again (a file of the folder's own stays).
TEST(XPSConversionRun, ACancelCommitsNothing)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        XProgressInfo progress;
        ProgressCallbackInfo callback;
        std::vector<long> reported;
        callback.onPage = [&](long page) {
            reported.push_back(page);
            if (page == 2)
                progress.cancel = 1;
        };
        progress.callback = &callback;
        TempDir dir;
        if (kind.folder) {
            fs::create_directory(dir / "images");
            dir.WriteFile("images/old.png", "old bytes");
        } else {
            dir.WriteFile("out", "old bytes");
        }
        Outcome o = ConvertInProcess(dir, FivePages(), kind, &progress);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.settings.failedPageCount, 0);
        EXPECT_EQ(o.settings.failureReason, "the conversion was cancelled");
        EXPECT_EQ(reported, (std::vector<long>{1, 2}));
        if (kind.folder) {
            EXPECT_EQ(Names(o.out), std::set<std::string>{"old.png"});
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "images"}));
        } else {
            EXPECT_EQ(ReadAll(o.out), "old bytes");
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "out"}));
        }
    }
}

// The tool's table: each case exits 1 with its line; the destination's bytes are as the case says.
TEST(XPSConversionRun, ToolOutcomesLeaveTheDestinationAsExpected)
{
    enum class After { Untouched, Committed };
    struct Case {
        const char* name;
        const char* failPage; // XPSCONVERT_FAIL_PAGE, or null
        const char* message;
        After after;
    };
    const Case cases[] = {
        {"middle page fails", "2", "page 3 could not be converted", After::Committed},
        {"first page fails", "0", "page 1 could not be converted", After::Committed},
    };
    for (const Kind& kind : kKinds) {
        if (kind.folder)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            TempDir dir;
            const fs::path in = dir / "in.xps";
            FivePages().writeTo(in);
            const fs::path out = dir.WriteFile("out", "old bytes");
            std::vector<std::string> argv{"env", std::string("XPSCONVERT_FAIL_PAGE=") + c.failPage, kTool, "--kind",
                kind.name, in.string(), out.string()};
            CommandResult r = RunCommand(argv);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("1 of 5 pages could not be converted; the output holds the rest\n"), std::string::npos)
                << r.err;
            if (c.after == After::Committed) {
                EXPECT_NE(ReadAll(out), "old bytes");
            }
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "out"}));
        }
    }
}

// A full disk: the conversion fails as a whole, the old output stays byte for byte, no temporary file stays.
TEST(XPSConversionRun, AFullDiskLeavesTheOldOutput)
{
    for (const Kind& kind : kKinds) {
        if (kind.folder)
            continue;
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const fs::path in = dir / "in.xps";
        FivePages().writeTo(in);
        const fs::path out = dir.WriteFile("out", "old bytes");
        CommandResult r = RunCommandWithWriteLimit(
            kind.outputKind == ConversionOutputPDF ? 4096 : 8, {kTool, "--kind", kind.name, in.string(), out.string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(ReadAll(out), "old bytes");
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "out"}));
    }
}

// The input is never the output: the same path, a symbolic link and a hard link to it are refused before
// anything is opened for writing; so are outputs whose folder is missing or not a folder, and a folder at the
// output's name. Every file stays as it was.
TEST(XPSConversionRun, OutputPathsThatCannotBeWrittenAreRefused)
{
    for (const char* kind : {"pdf", "utf8", "png"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const fs::path in = dir / "in.xps";
        FivePages().writeTo(in);
        const std::string original = ReadAll(in);
        fs::create_symlink(in, dir / "link.xps");
        fs::create_hard_link(in, dir / "hard.xps");
        dir.WriteFile("plain", "a file");
        fs::create_directory(dir / "folder");
        struct Case {
            fs::path out;
            const char* message;
            bool images; // applies to the image kinds too
        };
        const Case cases[] = {
            {in, "is the input document itself", true},
            {dir / "link.xps", "is the input document itself", true},
            {dir / "hard.xps", "is the input document itself", true},
            {dir / "missing" / "out", "the destination's folder does not exist", false},
            {dir / "plain" / "out", "the destination's folder is not a folder", false},
            {dir / "folder", "the destination is a folder", false},
        };
        const std::set<std::string> before = Names(dir.path());
        for (const Case& c : cases) {
            if (std::string(kind) == "png" && !c.images)
                continue;
            SCOPED_TRACE(c.out);
            CommandResult r = Tool({"--kind", kind, in.string(), c.out.string()});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(ReadAll(in), original);
            EXPECT_EQ(Names(dir.path()), before);
            EXPECT_TRUE(fs::is_empty(dir / "folder"));
            EXPECT_EQ(ReadAll(dir / "plain"), "a file");
        }
    }
}

// An existing read-only output is replaced and keeps its mode.
TEST(XPSConversionRun, AReadOnlyOutputIsReplacedAndKeepsItsMode)
{
    TempDir dir;
    const fs::path in = dir / "in.xps";
    FivePages().writeTo(in);
    const fs::path out = dir.WriteFile("out.pdf", "old");
    ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
    CommandResult r = Tool({in.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PdfInfo(out)["Pages"], "5");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A resolution that makes a page smaller than a point or larger than a PDF page may be refuses the document
// before any file is made.
TEST(XPSConversionRun, ResolutionsThatMakeUnusablePagesAreRefused)
{
    for (const char* resolution : {"1e-300", "0.05", "1e300", "2000"}) {
        SCOPED_TRACE(resolution);
        TempDir dir;
        const fs::path in = dir / "in.xps";
        FivePages().writeTo(in);
        CommandResult r = Tool({"--resolution", resolution, in.string(), (dir / "out.pdf").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("outside the 1 to 14400 points a PDF page may have"), std::string::npos) << r.err;
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"in.xps"});
    }
    TempDir dir;
    const fs::path in = dir / "in.xps";
    FivePages().writeTo(in);
    CommandResult r = Tool({"--resolution", "72", in.string(), (dir / "out.pdf").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PdfPageSizes(dir / "out.pdf")[0], std::make_pair(612.0, 792.0));
}

// Two conversions to one destination at once both finish; the destination is one complete PDF.
TEST(XPSConversionRun, TwoConversionsToOneDestination)
{
    TempDir dir;
    const fs::path in = dir / "in.xps";
    FivePages().writeTo(in);
    const fs::path out = dir / "out.pdf";
    CommandResult a, b;
    std::thread first([&] { a = Tool({in.string(), out.string()}); });
    std::thread second([&] { b = Tool({in.string(), out.string()}); });
    first.join();
    second.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(QpdfCheck(out));
    EXPECT_EQ(PdfInfo(out)["Pages"], "5");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "out.pdf"}));
}

namespace {

// Whether process `pid` holds a file open inside `folder` (an unnamed file shows as "folder/#N (deleted)").
bool OpensAFileIn(pid_t pid, const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.parent_path() == folder && target.filename() != "in.xps")
            return true;
    }
    return false;
}

} // namespace

// A conversion ended by SIGTERM removes its temporary file; one ended by SIGKILL leaves the old output, and
// nothing else where the folder makes unnamed files (else the fallback's one hidden file, named after it).
TEST(XPSConversionRun, AnInterruptedConversionLeavesTheOldOutput)
{
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const fs::path in = dir / "in.xps";
        FivePages().writeTo(in);
        const fs::path out = dir.WriteFile("out.pdf", "old bytes");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("XPSCONVERT_PAGE_DELAY_MS", "400", 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(kTool.c_str(), kTool.c_str(), in.c_str(), out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait for the output file to be open in the folder (named or not), then interrupt.
        bool seen = false;
        for (int i = 0; i < 200 && !seen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = OpensAFileIn(pid, dir.path());
        }
        EXPECT_TRUE(seen);
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(ReadAll(out), "old bytes");
        std::set<std::string> names = Names(dir.path());
        names.erase("in.xps");
        names.erase("out.pdf");
        // A killed process leaves nothing where the folder makes unnamed files, else the fallback's hidden file.
        if (signal == SIGTERM || AllowsUnnamedFiles(dir.path())) {
            EXPECT_TRUE(names.empty());
        } else {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names.begin()->rfind(".out.pdf.", 0), 0u) << *names.begin();
        }
    }
}

namespace {

// A kind of output as the tool names it, with the destination that holds something before the run: a file
// of old bytes, or (image extraction) a folder holding a file of its own.
struct ToolKind {
    const char* name;
    int32_t outputKind;
    bool folder;
    uint64_t fullDisk; // RLIMIT_FSIZE that makes the disk full part-way
};
const ToolKind kToolKinds[] = {
    {"pdf", ConversionOutputPDF, false, 4096},
    {"utf8", ConversionOutputTextUTF8, false, 8},
    {"utf16", ConversionOutputTextUTF16, false, 8},
    {"png", ConversionOutputImagesPNG, true, 8},
};

// The destination before a run: "out" holding old bytes, or the folder "images" holding "old.png".
fs::path OldDestination(const TempDir& dir, const ToolKind& kind)
{
    if (!kind.folder)
        return dir.WriteFile("out", "old bytes");
    fs::create_directory(dir / "images");
    dir.WriteFile("images/old.png", "old bytes");
    return dir / "images";
}

// The destination holds exactly what it held before the run (and nothing new beside it).
void ExpectUntouched(const TempDir& dir, const ToolKind& kind, const fs::path& out)
{
    if (kind.folder) {
        EXPECT_EQ(Names(out), std::set<std::string>{"old.png"});
        EXPECT_EQ(ReadAll(out / "old.png"), "old bytes");
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "images"}));
    } else {
        EXPECT_EQ(ReadAll(out), "old bytes");
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "out"}));
    }
}

std::vector<int> PagesFoundBy(const ToolKind& kind, const fs::path& out)
{
    if (kind.outputKind == ConversionOutputTextUTF16) {
        // The ASCII of UTF-16LE text: the low byte of each unit after the byte-order mark.
        const std::string text = ReadAll(out);
        std::string ascii;
        for (size_t i = 2; i + 1 < text.size(); i += 2)
            ascii += text[i + 1] == '\0' ? text[i] : '?';
        std::vector<int> found;
        for (int n = 1; n <= 5; ++n)
            if (ascii.find("Page" + std::to_string(n)) != std::string::npos)
                found.push_back(n);
        return found;
    }
    const Kind asKind{kind.name, kind.outputKind, kind.folder};
    return PagesFound(asKind, out);
}

} // namespace

// Every kind of output against every way a run can end, the destination's bytes checked before and after:
// untouched when the document failed as a whole, the disk was full or the run was cancelled, committed with
// the other pages when pages failed.
TEST(XPSConversionRun, EveryKindAndEndingLeavesTheDestinationAsItShould)
{
    enum class After { Untouched, Rest };
    struct Case {
        const char* name;
        std::function<std::string()> input;
        std::vector<std::string> env;
        bool fullDisk;
        int status;
        const char* line; // a line standard error must hold ("" for none at all)
        After after;
        std::vector<int> pages; // the pages the output holds (After::Rest)
    };
    const auto five = [] { return FivePages().bytes(); };
    const auto one = [] {
        XpsBuilder b;
        b.AddPage(b.AddDocument(), "<Path Data=\"M 0,0 L 9,9 9,0 Z\" Fill=\"#FF0000\" />");
        return b.bytes();
    };
    const Case cases[] = {
        {"open fails", [] { return std::string(3000, '\x93'); }, {}, false, 1, "not a ZIP package (code -97)\n",
            After::Untouched, {}},
        {"no pages",
            [] {
                XpsBuilder b;
                b.AddDocument();
                return b.bytes();
            },
            {}, false, 1, "the document has no pages\n", After::Untouched, {}},
        {"first page fails", five, {"XPSCONVERT_FAIL_PAGE=0"}, false, 1,
            "1 of 5 pages could not be converted; the output holds the rest\n", After::Rest, {2, 3, 4, 5}},
        {"middle page fails", five, {"XPSCONVERT_FAIL_PAGE=2"}, false, 1,
            "1 of 5 pages could not be converted; the output holds the rest\n", After::Rest, {1, 2, 4, 5}},
        {"every page fails", one, {"XPSCONVERT_FAIL_PAGE=0"}, false, 1, "page 1 could not be converted",
            After::Untouched, {}},
        {"disk full", five, {}, true, 1, "\n", After::Untouched, {}},
        {"cancel", five, {"XPSCONVERT_CANCEL_AFTER_PAGE=2"}, false, 1, "cancelled; nothing is written\n",
            After::Untouched, {}},
    };
    for (const ToolKind& kind : kToolKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            TempDir dir;
            const fs::path in = dir.WriteFile("in.xps", c.input());
            const fs::path out = OldDestination(dir, kind);
            std::vector<std::string> argv{"env"};
            argv.insert(argv.end(), c.env.begin(), c.env.end());
            for (const std::string& word : {kTool, std::string("--kind"), std::string(kind.name), in.string()})
                argv.push_back(word);
            argv.push_back(out.string());
            const CommandResult r = c.fullDisk ? RunCommandWithWriteLimit(kind.fullDisk, argv) : RunCommand(argv);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (*c.line == '\0') {
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
                EXPECT_EQ(r.err.back(), '\n') << "every message ends its line";
            }
            switch (c.after) {
            case After::Untouched:
                ExpectUntouched(dir, kind, out);
                EXPECT_EQ(r.err.find("the output holds the rest"), std::string::npos) << r.err;
                break;
            case After::Rest:
                EXPECT_EQ(PagesFoundBy(kind, out), c.pages);
                if (kind.folder) {
                    EXPECT_EQ(ReadAll(out / "old.png"), "old bytes");
                } else {
                    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.xps", "out"}));
                }
                if (kind.outputKind == ConversionOutputPDF) {
                    EXPECT_EQ(PdfInfo(out)["Pages"], "5");
                    EXPECT_TRUE(QpdfCheck(out));
                }
                break;
            }
        }
    }
}

// Every damaged document of the shared corpus (its invalid/ folder, read at run time) and the damaged
// fixtures: exit 1 with a message line, for every kind; no output is left behind where there was none, and an
// existing one is untouched.
TEST(XPSConversionRun, DamagedDocumentsLeaveNoOutput)
{
    const fs::path invalid = fs::path(VELLUMAX_CORPUS_DIR) / "invalid";
    ASSERT_TRUE(fs::is_directory(invalid)) << "no damaged documents at " << invalid;
    std::vector<std::pair<std::string, std::string>> inputs; // name, bytes
    for (const auto& entry : fs::directory_iterator(invalid))
        if (entry.is_regular_file())
            inputs.emplace_back(entry.path().filename().string(), ReadAll(entry.path()));
    ASSERT_FALSE(inputs.empty()) << "no damaged documents at " << invalid;
    inputs.emplace_back("empty file", "");
    {
        XpsBuilder b;
        b.AddPage(b.AddDocument(), "<Path Data=\"M 0,0 L 9,9 9,0 Z\" Fill=\"#FF0000\" />").width.reset();
        inputs.emplace_back("first page without Width", b.bytes());
    }
    {
        XpsBuilder b = FivePages();
        b.SetStartRelationship(false);
        inputs.emplace_back("no start part", b.bytes());
    }
    {
        XpsBuilder b = FivePages();
        b.Override("/Documents/1/FixedDocument.fdoc", "<FixedDocument><PageContent");
        inputs.emplace_back("broken FixedDocument", b.bytes());
    }
    {
        std::string cut = FivePages().bytes();
        cut.resize(cut.size() / 2);
        inputs.emplace_back("cut in half", cut);
    }
    for (const ToolKind& kind : kToolKinds) {
        for (const auto& [name, bytes] : inputs) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(std::string(kind.name) + ": " + name + (existing ? ", over an old output" : ""));
                TempDir dir;
                const fs::path in = dir.WriteFile("in.xps", bytes);
                fs::path out = dir / (kind.folder ? "images" : "out");
                if (existing)
                    out = OldDestination(dir, kind);
                else if (kind.folder)
                    fs::create_directory(out);
                const CommandResult r = Tool({"--kind", kind.name, in.string(), out.string()});
                EXPECT_EQ(r.status, 1) << r.err;
                ASSERT_FALSE(r.err.empty());
                EXPECT_EQ(r.err.back(), '\n') << r.err;
                EXPECT_NE(r.err.find(" (code "), std::string::npos) << r.err;
                if (existing) {
                    ExpectUntouched(dir, kind, out);
                } else if (kind.folder) {
                    EXPECT_TRUE(fs::is_empty(out));
                } else {
                    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"in.xps"});
                }
            }
        }
    }
}
