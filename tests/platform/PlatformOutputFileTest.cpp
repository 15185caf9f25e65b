/*
 * Tests an output file that is written to a temporary file and reaches its destination only on
 * Commit, together with PlatformSameFile and the PlatformInputFiles guard that refuses any output
 * landing on a file the job reads. Each test opens a PlatformOutputFile on a destination, writes
 * through Fd(), may commit in Replace or NoReplace mode, and then checks the destination's bytes,
 * its mode, the folder's entries, and Error() or ErrorText(). Most tests run twice, once with the
 * named fallback forced through SetNamedOutputFilesForTesting and once without it, so their
 * outcome must not depend on how the temporary file was made. Whether the unnamed kind is really
 * used depends on AllowsUnnamedFiles for the folder.
 */
#include "PlatformOutputFile.h"

#include "TempDir.h"
#include "UnnamedFilesSupport.h"
#include "WriteLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened yields an empty string, because the failed stream gives no
// characters.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loops because write may take fewer bytes than asked. Any call that writes nothing or fails
// returns false, and on failure errno is left for the caller; the full-disk test reads EFBIG from
// it.
bool WriteBytes(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Every name in the folder, sorted.
std::vector<std::string> Names(const fs::path& folder)
{
    // Sorting makes the comparison with expected lists independent of the order the directory is
    // listed in.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mask 07777 keeps the permission bits and drops the file type. lstat reports a symbolic
// link's own mode rather than its target's. A failed lstat fails the test instead of passing
// silently as zero.
mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the process umask for one scope.
struct ScopedUmask {
    // umask returns the previous mask, which is kept so the destructor restores it even when an
    // ASSERT leaves the test early.
    explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved); }
    mode_t saved;
};

// Forces the named temporary file (the fallback where O_TMPFILE is refused) for one scope.
struct NamedOutputFiles {
    // The destructor always returns to false, the unforced setting, whatever was set before.
    explicit NamedOutputFiles(bool named) { SetNamedOutputFilesForTesting(named); }
    ~NamedOutputFiles() { SetNamedOutputFilesForTesting(false); }
};

// Both ways of making the temporary file, for the tests whose outcome must not depend on it.
constexpr bool kNamedModes[] = {false, true};

// Gives the same bits as ModeOf, read from an open descriptor. An unnamed temporary file has no
// path to lstat.
mode_t ModeOfFd(int fd)
{
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return st.st_mode & 07777;
}

} // namespace

// In the named fallback, the temporary file sits in the destination's own folder under a name
// starting ".out.pdf." with more after it. The destination does not exist until the commit.
TEST(PlatformOutputFileTest, TheNamedFallbackIsHiddenBesideTheDestinationUntilCommit)
{
    NamedOutputFiles named(true);
    TempDir dir;
    const fs::path out = dir / "out.pdf";
    {
        PlatformOutputFile file(out);
        ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
        EXPECT_EQ(file.TemporaryPath().parent_path(), dir.path());
        const std::string name = file.TemporaryPath().filename().string();
        EXPECT_EQ(name.rfind(".out.pdf.", 0), 0u) << name;
        EXPECT_GT(name.size(), std::string(".out.pdf.").size());
        EXPECT_FALSE(fs::exists(out));
        ASSERT_TRUE(WriteBytes(file.Fd(), "new bytes"));
        // The descriptor is read-write: the written bytes can be read back.
        char back[3] = {};
        // pread reads at offset 0 without moving the file offset, so reading back does not disturb
        // later writes.
        ASSERT_EQ(::pread(file.Fd(), back, 3, 0), 3);
        EXPECT_EQ(std::string(back, 3), "new");
        // After a successful commit the object no longer holds a descriptor, so Fd() reports -1.
        ASSERT_TRUE(file.Commit(PlatformOutputFile::Replace)) << file.ErrorText();
        EXPECT_TRUE(file.IsCommitted());
        EXPECT_EQ(file.Fd(), -1);
    }
    // Once the object is gone only the destination is left: the hidden name did not survive the
    // commit.
    EXPECT_EQ(ReadAll(out), "new bytes");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(PlatformOutputFileTest, EveryOutcomeLeavesTheFolderAsExpected)
{
    enum class Outcome { Replaced, Refused, Untouched };
    struct Case {
        const char* name;
        bool existing; // a destination with "old bytes" is there first
        bool commit;
        PlatformOutputFile::CommitMode mode;
        Outcome outcome;
        int error; // Error() after a refused commit
    };
    // Only "no-replace onto an existing name" is refused. Its refusal reports EEXIST, and every
    // other case expects Error() to be 0.
    const Case cases[] = {
        {"replace over an existing file", true, true, PlatformOutputFile::Replace, Outcome::Replaced, 0},
        {"replace onto a new name", false, true, PlatformOutputFile::Replace, Outcome::Replaced, 0},
        {"no-replace onto a new name", false, true, PlatformOutputFile::NoReplace, Outcome::Replaced, 0},
        {"no-replace onto an existing name", true, true, PlatformOutputFile::NoReplace, Outcome::Refused, EEXIST},
        {"destructor without commit, existing", true, false, PlatformOutputFile::Replace, Outcome::Untouched, 0},
        {"destructor without commit, new", false, false, PlatformOutputFile::Replace, Outcome::Untouched, 0},
    };
    // Each case runs in both modes, each in a fresh TempDir so no case sees another's files.
    for (const bool namedMode : kNamedModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (namedMode ? ", named" : ", unnamed where allowed"));
            NamedOutputFiles named(namedMode);
            TempDir dir;
            const fs::path out = dir / "dest.txt";
            if (c.existing)
                dir.WriteFile("dest.txt", "old bytes");
            {
                PlatformOutputFile file(out);
                ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
                ASSERT_TRUE(WriteBytes(file.Fd(), "new bytes"));
                if (c.commit) {
                    const bool committed = file.Commit(c.mode);
                    // A commit succeeds exactly when the case expects the destination to be
                    // replaced.
                    EXPECT_EQ(committed, c.outcome == Outcome::Replaced) << file.ErrorText();
                    EXPECT_EQ(file.Error(), c.error);
                    if (!committed) {
                        // The only refused case is NoReplace onto an existing file, so this is the
                        // text for EEXIST.
                        EXPECT_EQ(file.ErrorText(), "the destination already exists");
                    }
                }
            }
            // The destination holds the new bytes after a successful commit. It keeps the old
            // bytes when the commit is refused or never made, and is still absent when there was
            // none.
            if (c.outcome == Outcome::Replaced) {
                EXPECT_EQ(ReadAll(out), "new bytes");
            } else if (c.existing) {
                EXPECT_EQ(ReadAll(out), "old bytes");
            } else {
                EXPECT_FALSE(fs::exists(out));
            }
            // No temporary file outlives the object.
            EXPECT_EQ(Names(dir.path()),
                c.existing || c.outcome == Outcome::Replaced ? std::vector<std::string>{"dest.txt"}
                                                             : std::vector<std::string>{});
        }
}

TEST(PlatformOutputFileTest, AFailedWriteOnAFullDiskCommitsNothing)
{
    // RunWithWriteLimit runs the function under a 4096-byte file-size limit, and its result is
    // checked as that function's status. Each early return (10 to 13) names the step that went
    // wrong.
    TempDir dir;
    const fs::path out = dir / "full.bin";
    dir.WriteFile("full.bin", "the good old file");
    // The child writes past its 4 KiB file-size limit, sees the failure and gives up, as a driver does.
    const int status = RunWithWriteLimit(4096, [&] {
        PlatformOutputFile file(out);
        if (!file.IsOpen())
            return 10;
        // 3000 bytes fit under 4096, but a second block would reach 6000. The limit therefore
        // bites during the second block, possibly after a partial write.
        const std::string block(3000, 'x');
        if (!WriteBytes(file.Fd(), block))
            return 11; // the first block fits
        // errno is cleared so a stale value cannot satisfy the EFBIG check.
        errno = 0;
        if (WriteBytes(file.Fd(), block) || WriteBytes(file.Fd(), block))
            return 12; // the limit did not bite
        return errno == EFBIG ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
    // The uncommitted file was destroyed when the function returned, so the old file keeps its
    // bytes and nothing else remains.
    EXPECT_EQ(ReadAll(out), "the good old file");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"full.bin"});
}

// Each obstacle appears between opening and committing, so only a check made inside Commit can
// catch it. The dangling-link case shows that the check does not follow the link.
TEST(PlatformOutputFileTest, OnlyARegularFileIsReplaced)
{
    // Made after the temporary file was opened, so that Commit itself must look.
    struct Case {
        const char* name;
        void (*make)(const fs::path& out, const fs::path& other);
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link", [](const fs::path& out, const fs::path& other) { fs::create_symlink(other, out); },
            "the destination is a symbolic link"},
        {"dangling symbolic link",
            [](const fs::path& out, const fs::path& other) { fs::create_symlink(other.string() + ".none", out); },
            "the destination is a symbolic link"},
        {"folder", [](const fs::path& out, const fs::path&) { fs::create_directory(out); },
            "the destination is a folder"},
        {"fifo", [](const fs::path& out, const fs::path&) { ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); },
            "the destination is not a regular file"},
    };
    for (const bool namedMode : kNamedModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (namedMode ? ", named" : ", unnamed where allowed"));
            NamedOutputFiles named(namedMode);
            TempDir dir;
            const fs::path out = dir / "out.pdf";
            const fs::path other = dir.WriteFile("other", "other bytes");
            {
                PlatformOutputFile file(out);
                ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
                ASSERT_TRUE(WriteBytes(file.Fd(), "new bytes"));
                c.make(out, other);
                EXPECT_FALSE(file.Commit(PlatformOutputFile::Replace));
                EXPECT_EQ(file.ErrorText(), c.reason);
            }
            // The link's target keeps its bytes, so Commit did not write through the link.
            EXPECT_EQ(ReadAll(other), "other bytes");
            std::vector<std::string> names = Names(dir.path());
            // The obstacle stays under the destination's name and the temporary file is gone.
            EXPECT_EQ(names, (std::vector<std::string>{"other", "out.pdf"}));
            // The same obstacle already there refuses before any file is made.
            PlatformOutputFile again(out);
            EXPECT_FALSE(again.IsOpen());
            EXPECT_EQ(again.ErrorText(), c.reason);
            EXPECT_EQ(Names(dir.path()), names);
        }
}

TEST(PlatformOutputFileTest, AMissingOrFalseFolderIsRefused)
{
    TempDir dir;
    dir.WriteFile("plain", "not a folder");
    struct Case {
        fs::path destination;
        const char* reason;
    };
    // The cases are a parent that does not exist, a parent that is a plain file, and a
    // trailing-slash path naming the folder itself.
    const Case cases[] = {
        {dir / "missing" / "out.pdf", "the destination's folder does not exist"},
        {dir / "plain" / "out.pdf", "the destination's folder is not a folder"},
        {dir.path() / "", "the destination is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        PlatformOutputFile file(c.destination);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.Fd(), -1);
        EXPECT_EQ(file.ErrorText(), c.reason);
        // Commit on an object that never opened returns false.
        EXPECT_FALSE(file.Commit(PlatformOutputFile::Replace));
    }
    // No refused construction left anything in the folder.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"plain"});
    EXPECT_EQ(ReadAll(dir / "plain"), "not a folder");
}

TEST(PlatformOutputFileTest, PermissionsFollowTheUmaskTheOldFileOrTheCaller)
{
    // With umask 022 a new file gets 0666 & ~022 = 0644. An existing file's mode is kept even
    // where the umask would clear bits, so 0664 stays 0664. Asked permissions win over both.
    ScopedUmask mask(022);
    struct Case {
        const char* name;
        std::optional<mode_t> existing; // the mode of a destination there first
        std::optional<mode_t> asked;
        mode_t expected;
    };
    const Case cases[] = {
        {"new file: 0666 less the umask", std::nullopt, std::nullopt, 0644},
        {"private file stays private", mode_t(0600), std::nullopt, 0600},
        {"read-only file is replaced and stays read-only", mode_t(0444), std::nullopt, 0444},
        {"group-writable file keeps its bits past the umask", mode_t(0664), std::nullopt, 0664},
        {"explicit permissions", std::nullopt, mode_t(0640), 0640},
        {"explicit permissions win over the old file's", mode_t(0644), mode_t(0600), 0600},
    };
    for (const bool namedMode : kNamedModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (namedMode ? ", named" : ", unnamed where allowed"));
            NamedOutputFiles named(namedMode);
            TempDir dir;
            const fs::path out = dir / "out.txt";
            if (c.existing) {
                dir.WriteFile("out.txt", "old");
                ASSERT_EQ(::chmod(out.c_str(), *c.existing), 0);
            }
            PlatformOutputFile file(out, c.asked);
            ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
            // From creation on: the temporary file already has the final bits.
            if (file.IsUnnamed()) {
                EXPECT_EQ(ModeOfFd(file.Fd()), c.expected);
            } else {
                EXPECT_EQ(ModeOf(file.TemporaryPath()), c.expected);
            }
            ASSERT_TRUE(WriteBytes(file.Fd(), "new"));
            ASSERT_TRUE(file.Commit(PlatformOutputFile::Replace)) << file.ErrorText();
            EXPECT_EQ(ModeOf(out), c.expected);
            EXPECT_EQ(ReadAll(out), "new");
        }
}

// A refused NoReplace commit must keep the temporary file intact, whether nameless or hidden, so
// the same object can commit once the name is free.
TEST(PlatformOutputFileTest, ACommitThatFailedCanBeRetriedOnceTheNameIsFree)
{
    for (const bool namedMode : kNamedModes) {
        SCOPED_TRACE(namedMode ? "named" : "unnamed where allowed");
        NamedOutputFiles named(namedMode);
        TempDir dir;
        const fs::path out = dir / "claimed.png";
        dir.WriteFile("claimed.png", "someone else's");
        PlatformOutputFile file(out);
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(WriteBytes(file.Fd(), "ours"));
        EXPECT_FALSE(file.Commit(PlatformOutputFile::NoReplace));
        EXPECT_EQ(file.Error(), EEXIST);
        EXPECT_EQ(ReadAll(out), "someone else's");
        if (file.IsUnnamed()) {
            EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"claimed.png"}); // still without a name
        } else {
            EXPECT_TRUE(fs::exists(file.TemporaryPath()));
        }
        fs::remove(out);
        ASSERT_TRUE(file.Commit(PlatformOutputFile::NoReplace)) << file.ErrorText();
        EXPECT_EQ(ReadAll(out), "ours");
        // After the retry only the destination remains, so the temporary file was used up by the
        // commit.
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"claimed.png"});
    }
}

// Where the file system allows it, the file being written has no name at all: the folder shows nothing new
// until the commit, and each commit mode names it. The test folder's file system may refuse unnamed files
// (overlayfs before Linux 6.6); tmpfs takes them, so the test then writes under /dev/shm. Where neither does,
// the file must be the named fallback.
TEST(PlatformOutputFileTest, AnUnnamedFileGetsItsNameOnlyAtCommit)
{
    // If the test folder refuses unnamed files, a fresh folder is tried under /dev/shm. mkdtemp
    // rewrites the XXXXXX in place, hence data(). madeShm records that the folder was created, so
    // it is removed even when it refuses unnamed files too.
    TempDir testDir;
    fs::path folder = testDir.path();
    std::string shmTemplate = "/dev/shm/vellumax-unnamed-XXXXXX";
    bool madeShm = false;
    if (!AllowsUnnamedFiles(folder) && ::mkdtemp(shmTemplate.data()) != nullptr) {
        madeShm = true;
        if (AllowsUnnamedFiles(shmTemplate))
            folder = shmTemplate;
    }
    // IsUnnamed must agree with what the chosen folder allows, and TemporaryPath is empty exactly
    // in the unnamed case.
    const bool unnamed = AllowsUnnamedFiles(folder);
    for (const PlatformOutputFile::CommitMode mode : {PlatformOutputFile::Replace, PlatformOutputFile::NoReplace}) {
        SCOPED_TRACE(mode == PlatformOutputFile::Replace ? "replace" : "no-replace");
        const fs::path out = folder / "page.png";
        // Removes the previous pass's output so that NoReplace finds the name free.
        fs::remove(out);
        PlatformOutputFile file(out);
        ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
        EXPECT_EQ(file.IsUnnamed(), unnamed) << folder;
        EXPECT_EQ(file.TemporaryPath().empty(), unnamed);
        ASSERT_TRUE(WriteBytes(file.Fd(), "pixels"));
        if (unnamed) {
            // A nameless file adds no entry, so the folder stays empty until the commit.
            EXPECT_TRUE(Names(folder).empty());
        }
        ASSERT_TRUE(file.Commit(mode)) << file.ErrorText();
        EXPECT_EQ(ReadAll(out), "pixels");
        EXPECT_EQ(Names(folder), std::vector<std::string>{"page.png"});
    }
    if (madeShm) {
        std::error_code ignored;
        fs::remove_all(shmTemplate, ignored);
    }
}

// A writer killed before its commit: nothing is left where the folder allows unnamed files, the one hidden
// temporary file of the fallback elsewhere; the old file is untouched either way.
TEST(PlatformOutputFileTest, AKilledWriterLeavesTheOldFileAndNoUnnamedRemains)
{
    for (const bool namedMode : kNamedModes) {
        SCOPED_TRACE(namedMode ? "named" : "unnamed where allowed");
        TempDir dir;
        const fs::path out = dir.WriteFile("out.pdf", "old bytes");
        // The child writes, reports through the pipe ('u' unnamed, 'n' named, 'x' failed), then
        // sits in pause until SIGKILL, so no destructor or cleanup of its own runs.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set directly in the forked child. The child's setting is its own copy and never
            // needs restoring.
            SetNamedOutputFilesForTesting(namedMode);
            PlatformOutputFile file(out);
            const bool wrote = file.IsOpen() && WriteBytes(file.Fd(), "half a document");
            const char answer = wrote ? (file.IsUnnamed() ? 'u' : 'n') : 'x';
            if (::write(ready[1], &answer, 1) != 1)
                _exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        // The parent's write end is closed first, so if the child dies without answering, read
        // returns 0 and the ASSERT fails instead of blocking.
        char answer = 0;
        ASSERT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        ASSERT_NE(answer, 'x');
        // The answer must be 'n' when named files are forced or the folder refuses unnamed ones,
        // and 'u' otherwise.
        EXPECT_EQ(answer, namedMode || !AllowsUnnamedFiles(dir.path()) ? 'n' : 'u');
        EXPECT_EQ(ReadAll(out), "old bytes");
        std::vector<std::string> names = Names(dir.path());
        // A nameless file vanishes with the killed process, leaving only out.pdf. The named
        // fallback leaves its hidden file, which sorts first because '.' comes before 'o'.
        if (answer == 'u') {
            EXPECT_EQ(names, std::vector<std::string>{"out.pdf"});
        } else {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0].rfind(".out.pdf.", 0), 0u) << names[0];
        }
    }
}

// The named fallback's file is what a signal handler removes.
TEST(PlatformOutputFileTest, TheSignalHandlerRemovesTheNamedFallback)
{
    // PlatformRemoveTemporaryOutputFiles is called directly, as a signal handler would call it,
    // while the object still lives. The folder ends up empty because no destination existed.
    NamedOutputFiles named(true);
    TempDir dir;
    PlatformOutputFile file(dir / "out.txt");
    ASSERT_TRUE(file.IsOpen());
    ASSERT_FALSE(file.TemporaryPath().empty());
    EXPECT_TRUE(fs::exists(file.TemporaryPath()));
    PlatformRemoveTemporaryOutputFiles();
    EXPECT_TRUE(Names(dir.path()).empty());
}

// A 250-character name plus a leading dot and a suffix would pass the 255-byte name limit. The
// temporary name must be cut to fit while still starting with the dot and at least the first 100
// characters, and the commit still lands on the full name.
TEST(PlatformOutputFileTest, ALongNameIsCutToFitTheTemporaryName)
{
    NamedOutputFiles named(true);
    TempDir dir;
    const std::string name(250, 'n');
    PlatformOutputFile file(dir / name);
    ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
    EXPECT_LE(file.TemporaryPath().filename().string().size(), 255u);
    std::string prefix(1, '.');
    prefix.append(name, 0, 100);
    EXPECT_EQ(file.TemporaryPath().filename().string().rfind(prefix, 0), 0u);
    ASSERT_TRUE(file.Commit(PlatformOutputFile::Replace));
    EXPECT_TRUE(fs::is_regular_file(dir / name));
}

TEST(PlatformSameFileTest, LinksAndPathsToOneFileAreTheSameFile)
{
    TempDir dir;
    const fs::path input = dir.WriteFile("in.xps", "document");
    const fs::path other = dir.WriteFile("other.xps", "document");
    fs::create_symlink(input, dir / "link.xps");
    fs::create_hard_link(input, dir / "hard.xps");
    fs::create_directory(dir / "sub");
    struct Case {
        fs::path a, b;
        bool same;
    };
    // Sameness follows the file reached, not the path text: a ".." detour, a symbolic link either
    // way and a hard link all count. Identical bytes in another file do not, and a missing path
    // never matches, not even itself.
    const Case cases[] = {
        {input, input, true},
        {input, dir / "sub" / ".." / "in.xps", true},
        {input, dir / "link.xps", true},
        {dir / "link.xps", input, true},
        {input, dir / "hard.xps", true},
        {input, other, false}, // same bytes, another file
        {input, dir / "missing.pdf", false},
        {dir / "missing.pdf", dir / "missing.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.string() + " vs " + c.b.string());
        EXPECT_EQ(PlatformSameFile(c.a, c.b), c.same);
    }
}

// No output replaces a file the job reads: the input itself, a hard or symbolic link to it, or a name that
// has become one of them by the time of the commit. The input keeps its bytes and nothing is left behind.
TEST(PlatformInputFilesTest, AnOutputThatIsAnInputIsRefused)
{
    enum class When { AtOpen, AtCommit };
    struct Case {
        const char* name;
        When when;
        // Makes the destination `out` become (or be) the input `in`.
        void (*make)(const fs::path& in, const fs::path& out);
    };
    // AtOpen cases make the link before the output is opened, so the constructor must refuse.
    // AtCommit cases make it after opening, so Commit must look again.
    const Case cases[] = {
        {"the input itself", When::AtOpen, [](const fs::path&, const fs::path&) {}},
        {"a hard link to the input", When::AtOpen,
            [](const fs::path& in, const fs::path& out) { fs::create_hard_link(in, out); }},
        {"a symbolic link to the input", When::AtOpen,
            [](const fs::path& in, const fs::path& out) { fs::create_symlink(in, out); }},
        {"a hard link made before the commit", When::AtCommit,
            [](const fs::path& in, const fs::path& out) { fs::create_hard_link(in, out); }},
        {"a symbolic link made before the commit", When::AtCommit,
            [](const fs::path& in, const fs::path& out) { fs::create_symlink(in, out); }},
    };
    for (const bool namedMode : kNamedModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (namedMode ? ", named" : ", unnamed where allowed"));
            NamedOutputFiles named(namedMode);
            TempDir dir;
            const fs::path in = dir.WriteFile("in.png", "input bytes");
            // In the "the input itself" case the destination is the input path, with no link.
            const bool itself = std::string(c.name) == "the input itself";
            const fs::path out = itself ? in : dir / "out.pdf";
            const fs::path guarded = in;
            if (c.when == When::AtOpen)
                c.make(in, out);
            std::vector<std::string> before;
            {
                // The guard holds only for this block, which encloses every output attempt of the
                // case.
                PlatformInputFiles inputs({guarded});
                if (c.when == When::AtOpen) {
                    before = Names(dir.path());
                    PlatformOutputFile file(out);
                    EXPECT_FALSE(file.IsOpen());
                    // The refusal names the guarded input path, not the destination.
                    EXPECT_EQ(file.ErrorText(), "it is the input file " + guarded.string());
                } else {
                    PlatformOutputFile file(out);
                    ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
                    ASSERT_TRUE(WriteBytes(file.Fd(), "output bytes"));
                    c.make(in, out);
                    // After a refused commit the folder holds the input and the new link. The
                    // temporary file leaves with the object at the end of the block.
                    before = {"in.png", "out.pdf"}; // with the link; the temporary file goes with the object
                    EXPECT_FALSE(file.Commit(PlatformOutputFile::Replace));
                    EXPECT_EQ(file.ErrorText(), "it is the input file " + guarded.string());
                }
            }
            // The input keeps its bytes whether read by its own name or through the guarded path.
            EXPECT_EQ(ReadAll(in), "input bytes");
            EXPECT_EQ(ReadAll(guarded), "input bytes");
            EXPECT_EQ(Names(dir.path()), before);
        }
}

// The guard holds while it lives, for every writer of the process, and only for the files it names.
TEST(PlatformInputFilesTest, TheGuardCoversItsFilesForItsLifetime)
{
    TempDir dir;
    const fs::path in = dir.WriteFile("in.txt", "input");
    const fs::path other = dir.WriteFile("other.txt", "other");
    {
        // Two guards on one file: after the inner one ends, the outer one must still hold, so a
        // guard's end does not free a file another guard still covers.
        PlatformInputFiles outer({in});
        {
            PlatformInputFiles inner({in}); // guarded twice: both must go before it is free
        }
        // PlatformInputFileAt returns the guarded path for a guarded file and nothing for any
        // other.
        EXPECT_EQ(PlatformInputFileAt(in), std::optional<fs::path>(in));
        EXPECT_EQ(PlatformInputFileAt(other), std::nullopt);
        PlatformOutputFile file(other);
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(WriteBytes(file.Fd(), "new"));
        EXPECT_TRUE(file.Commit(PlatformOutputFile::Replace)) << file.ErrorText();
    }
    EXPECT_EQ(PlatformInputFileAt(in), std::nullopt);
    // With every guard gone, the former input can be replaced like any other file.
    PlatformOutputFile file(in);
    ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
    ASSERT_TRUE(WriteBytes(file.Fd(), "replaced"));
    ASSERT_TRUE(file.Commit(PlatformOutputFile::Replace)) << file.ErrorText();
    EXPECT_EQ(ReadAll(in), "replaced");
    EXPECT_EQ(ReadAll(other), "new");
}
