// The LibreOffice helper-process unit with stand-in programs (shell scripts) in place of soffice: how it is
// started (arguments, profile, standard input), what counts as success, the time limit that kills the whole
// process group, and the private folder that never outlives a call. The real soffice is run by the office solo
// program (tests/conversion/solo/OfficeDocumentsTest.cpp).

#include "PlatformOffice.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A stand-in soffice: `script` runs under /bin/sh with the helper's arguments.
std::filesystem::path WriteProgram(const TempDir& dir, const std::string& script)
{
    const std::filesystem::path program = dir.WriteFile("soffice", "#!/bin/sh\n" + script);
    ::chmod(program.c_str(), 0755);
    return program;
}

// Points the helper at a program (and a time limit) for one test.
class ProgramScope {
public:
    explicit ProgramScope(const std::filesystem::path& program, int timeLimit = 0)
    {
        SetOfficeProgramForTesting(program.c_str());
        SetOfficeTimeLimitForTesting(timeLimit);
    }
    ~ProgramScope()
    {
        SetOfficeProgramForTesting(nullptr);
        SetOfficeTimeLimitForTesting(0);
    }
};

// The entries of the temporary folder the helper uses.
size_t EntryCount(const std::filesystem::path& folder)
{
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

// Arguments one per line, the profile's settings, what standard input gave; then the output LibreOffice would
// write (the input copied) unless NO_OUTPUT is set.
constexpr const char* kRecordingScript =
    "log=\"$LOGDIR\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$log/args\"\n"
    "cat > \"$log/stdin\"\n"
    "out=''; prev=''; input=''\n"
    "for a in \"$@\"; do\n"
    "  if [ \"$prev\" = --outdir ]; then out=\"$a\"; fi\n"
    "  case \"$a\" in -env:UserInstallation=file://*) profile=\"${a#-env:UserInstallation=file://}\";; esac\n"
    "  prev=\"$a\"; input=\"$a\"\n"
    "done\n"
    "cp \"$(printf '%b' \"$(echo \"$profile\" | sed 's/%\\([0-9A-F][0-9A-F]\\)/\\\\x\\1/g')\")/user/"
    "registrymodifications.xcu\" \"$log/xcu\"\n"
    "echo 'Warning: failed to launch javaldx - java may not function correctly' >&2\n"
    "echo \"$input\" > \"$log/input\"\n"
    "if [ -z \"$NO_OUTPUT\" ]; then base=$(basename \"$input\"); cp \"$input\" \"$out/${base%.*}.doc\"; fi\n"
    "exit 0\n";

TEST(PlatformOffice, StartsTheHelperAsAskedAndTakesItsOutput)
{
    TempDir dir;
    TempDir tmp;
    const std::filesystem::path logs = dir / "logs";
    std::filesystem::create_directory(logs);
    ScopedEnv env;
    env.Set("LOGDIR", logs.string()).Set("TMPDIR", (tmp / "").string()).Set("NO_OUTPUT", std::nullopt);
    ProgramScope scope(WriteProgram(dir, kRecordingScript));
    const std::filesystem::path input = dir.WriteFile("in put é.odt", "document bytes");

    std::string output, error;
    ASSERT_EQ(PlatformOfficeConvert(input, "doc:MS Word 97", "doc", &output, &error), PlatformOfficeStatus::kDone)
        << error;
    EXPECT_EQ(output, "document bytes");

    std::vector<std::string> args;
    std::istringstream lines(ReadFile(logs / "args"));
    for (std::string line; std::getline(lines, line);)
        args.push_back(line);
    ASSERT_EQ(args.size(), 8u) << ReadFile(logs / "args");
    EXPECT_EQ(args[0], "--headless");
    EXPECT_EQ(args[1], "--norestore");
    EXPECT_EQ(args[2].rfind("-env:UserInstallation=file://", 0), 0u);
    EXPECT_EQ(args[3], "--convert-to");
    EXPECT_EQ(args[4], "doc:MS Word 97"); // one argument, spaces and all
    EXPECT_EQ(args[5], "--outdir");
    // The helper works on a copy in the private folder, never on the input itself.
    EXPECT_EQ(args[7].find(input.string()), std::string::npos);
    EXPECT_EQ(std::filesystem::path(args[7]).extension(), ".odt");
    EXPECT_EQ(ReadFile(logs / "stdin"), ""); // standard input is closed (/dev/null)
    const std::string xcu = ReadFile(logs / "xcu");
    EXPECT_NE(
        xcu.find("<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"), std::string::npos);
    EXPECT_NE(xcu.find("oor:path=\"/org.openoffice.Office.Writer/Filter/Import/VBA\"><prop oor:name=\"Executable\" "
                       "oor:op=\"fuse\"><value>false</value>"),
        std::string::npos);
    EXPECT_NE(xcu.find("BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value>"), std::string::npos);
    // The private folder (profile, copy, output) is gone.
    EXPECT_EQ(EntryCount(tmp.path()), 0u);
}

TEST(PlatformOffice, AnExitWithoutOutputFailsAndQuotesTheHelper)
{
    TempDir dir;
    TempDir tmp;
    ScopedEnv env;
    env.Set("TMPDIR", tmp.path().string());
    // Exit status 0 and a message, but no file: LibreOffice's way of saying it could not load the document.
    ProgramScope scope(WriteProgram(dir,
        "echo 'Warning: failed to launch javaldx - java may not function correctly' >&2\n"
        "echo 'Error: source file could not be loaded' >&2\n"
        "echo 'javaldx: Could not find a Java Runtime Environment!' >&2\nexit 0\n"));
    const std::filesystem::path input = dir.WriteFile("a.doc", "x");
    std::string output, error;
    EXPECT_EQ(PlatformOfficeConvert(input, "odt", "odt", &output, &error), PlatformOfficeStatus::kFailed);
    EXPECT_EQ(error, "LibreOffice could not convert the document (Error: source file could not be loaded)");
    EXPECT_EQ(EntryCount(tmp.path()), 0u);

    // An empty output file is no output either.
    ProgramScope empty(WriteProgram(dir,
        "prev=''; for a in \"$@\"; do if [ \"$prev\" = --outdir ]; then : > \"$a/document.odt\"; fi; prev=\"$a\"; "
        "done\nexit 0\n"));
    EXPECT_EQ(PlatformOfficeConvert(input, "odt", "odt", &output, &error), PlatformOfficeStatus::kFailed);
    EXPECT_EQ(error, "LibreOffice could not convert the document");
    EXPECT_EQ(EntryCount(tmp.path()), 0u);
}

TEST(PlatformOffice, AHelperThatHangsIsKilledWithEverythingItStarted)
{
    TempDir dir;
    TempDir tmp;
    ScopedEnv env;
    env.Set("TMPDIR", tmp.path().string());
    const std::filesystem::path pids = dir / "pids";
    // Like soffice -> oosplash -> soffice.bin: the script starts a child that ignores SIGTERM, then waits.
    ProgramScope scope(WriteProgram(dir,
                           "(trap '' TERM; sleep 300) &\necho $! > '" + pids.string() + "'\necho $$ >> '" +
                               pids.string() + "'\nwait\n"),
        1);
    const std::filesystem::path input = dir.WriteFile("a.doc", "x");
    const auto start = std::chrono::steady_clock::now();
    std::string output, error;
    EXPECT_EQ(PlatformOfficeConvert(input, "odt", "odt", &output, &error), PlatformOfficeStatus::kFailed);
    EXPECT_EQ(error, "LibreOffice did not finish within 1 seconds");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::istringstream lines(ReadFile(pids));
    int count = 0;
    for (pid_t pid = 0; lines >> pid; ++count) {
        // Killed and, once its parent (the script, itself killed) is gone, reaped by init: no such process, or at
        // most a zombie for a moment.
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            gone = stat.empty() || stat.find(") Z ") != std::string::npos;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << "process " << pid << " still runs";
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(EntryCount(tmp.path()), 0u);
}

TEST(PlatformOffice, AMissingProgramIsSaidBeforeAnythingIsMade)
{
    TempDir dir;
    TempDir tmp;
    ScopedEnv env;
    env.Set("TMPDIR", tmp.path().string());
    ProgramScope scope(dir / "no-such-soffice");
    EXPECT_TRUE(PlatformOfficeProgram().empty());
    std::string output, error;
    EXPECT_EQ(PlatformOfficeConvert(dir.WriteFile("a.doc", "x"), "odt", "odt", &output, &error),
        PlatformOfficeStatus::kNoProgram);
    EXPECT_EQ(EntryCount(tmp.path()), 0u);
}

TEST(PlatformOffice, FindsSofficeInThePath)
{
    TempDir dir;
    const std::filesystem::path program = WriteProgram(dir, "exit 0\n");
    ScopedEnv env;
    env.Set("PATH", "relative/bin:" + (dir / "missing").string() + ":" + dir.path().string());
    EXPECT_EQ(PlatformOfficeProgram(), program);
    env.Set("PATH", (dir / "missing").string());
    EXPECT_TRUE(PlatformOfficeProgram().empty());
}

TEST(PlatformOffice, Ole2Signature)
{
    const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    EXPECT_TRUE(PlatformHasOle2Signature(ole2 + "rest"));
    EXPECT_TRUE(PlatformHasOle2Signature(ole2));
    EXPECT_FALSE(PlatformHasOle2Signature(ole2.substr(0, 7)));
    EXPECT_FALSE(PlatformHasOle2Signature(std::string("{\\rtf1 not a doc}")));
    TempDir dir;
    EXPECT_TRUE(PlatformHasOle2Signature(dir.WriteFile("a.doc", ole2 + "x")));
    EXPECT_FALSE(PlatformHasOle2Signature(dir.WriteFile("b.doc", "PK\x03\x04")));
    EXPECT_FALSE(PlatformHasOle2Signature(dir / "missing.doc"));
}

} // namespace
