#include "PlatformOutputFile.h"

#include "TempDir.h"
#include "WriteLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the process umask for one scope.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved); }
    mode_t saved;
};

} // namespace

TEST(PlatformOutputFileTest, TemporaryFileIsHiddenBesideTheDestinationUntilCommit)
{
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
        ASSERT_EQ(::pread(file.Fd(), back, 3, 0), 3);
        EXPECT_EQ(std::string(back, 3), "new");
        ASSERT_TRUE(file.Commit(PlatformOutputFile::Replace)) << file.ErrorText();
        EXPECT_TRUE(file.IsCommitted());
        EXPECT_EQ(file.Fd(), -1);
    }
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
    const Case cases[] = {
        {"replace over an existing file", true, true, PlatformOutputFile::Replace, Outcome::Replaced, 0},
        {"replace onto a new name", false, true, PlatformOutputFile::Replace, Outcome::Replaced, 0},
        {"no-replace onto a new name", false, true, PlatformOutputFile::NoReplace, Outcome::Replaced, 0},
        {"no-replace onto an existing name", true, true, PlatformOutputFile::NoReplace, Outcome::Refused, EEXIST},
        {"destructor without commit, existing", true, false, PlatformOutputFile::Replace, Outcome::Untouched, 0},
        {"destructor without commit, new", false, false, PlatformOutputFile::Replace, Outcome::Untouched, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
                EXPECT_EQ(committed, c.outcome == Outcome::Replaced) << file.ErrorText();
                EXPECT_EQ(file.Error(), c.error);
                if (!committed) {
                    EXPECT_EQ(file.ErrorText(), "the destination already exists");
                }
            }
        }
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
    TempDir dir;
    const fs::path out = dir / "full.bin";
    dir.WriteFile("full.bin", "the good old file");
    // The child writes past its 4 KiB file-size limit, sees the failure and gives up, as a driver does.
    const int status = RunWithWriteLimit(4096, [&] {
        PlatformOutputFile file(out);
        if (!file.IsOpen())
            return 10;
        const std::string block(3000, 'x');
        if (!WriteBytes(file.Fd(), block))
            return 11; // the first block fits
        errno = 0;
        if (WriteBytes(file.Fd(), block) || WriteBytes(file.Fd(), block))
            return 12; // the limit did not bite
        return errno == EFBIG ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(out), "the good old file");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"full.bin"});
}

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        EXPECT_EQ(ReadAll(other), "other bytes");
        std::vector<std::string> names = Names(dir.path());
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
        EXPECT_FALSE(file.Commit(PlatformOutputFile::Replace));
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"plain"});
    EXPECT_EQ(ReadAll(dir / "plain"), "not a folder");
}

TEST(PlatformOutputFileTest, PermissionsFollowTheUmaskTheOldFileOrTheCaller)
{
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path out = dir / "out.txt";
        if (c.existing) {
            dir.WriteFile("out.txt", "old");
            ASSERT_EQ(::chmod(out.c_str(), *c.existing), 0);
        }
        PlatformOutputFile file(out, c.asked);
        ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
        // From creation on: the temporary file already has the final bits.
        EXPECT_EQ(ModeOf(file.TemporaryPath()), c.expected);
        ASSERT_TRUE(WriteBytes(file.Fd(), "new"));
        ASSERT_TRUE(file.Commit(PlatformOutputFile::Replace)) << file.ErrorText();
        EXPECT_EQ(ModeOf(out), c.expected);
        EXPECT_EQ(ReadAll(out), "new");
    }
}

TEST(PlatformOutputFileTest, ACommitThatFailedCanBeRetriedOnceTheNameIsFree)
{
    TempDir dir;
    const fs::path out = dir / "claimed.png";
    dir.WriteFile("claimed.png", "someone else's");
    PlatformOutputFile file(out);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(WriteBytes(file.Fd(), "ours"));
    EXPECT_FALSE(file.Commit(PlatformOutputFile::NoReplace));
    EXPECT_EQ(file.Error(), EEXIST);
    EXPECT_TRUE(fs::exists(file.TemporaryPath()));
    fs::remove(out);
    ASSERT_TRUE(file.Commit(PlatformOutputFile::NoReplace)) << file.ErrorText();
    EXPECT_EQ(ReadAll(out), "ours");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"claimed.png"});
}

TEST(PlatformOutputFileTest, ALongNameIsCutToFitTheTemporaryName)
{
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
