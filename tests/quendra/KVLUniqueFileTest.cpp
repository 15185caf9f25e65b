/*
 * Tests CreateUniqueFile and WriteUniqueFile. They pick the first free name among name.ext, name
 * 1.ext, name 2.ext and so on in a folder, and claim it by creating the file before any bytes are
 * written. The checks cover items already in the way (files, folders, dangling and live symlinks),
 * names taken byte for byte, refusal of names that would leave the folder, no leftover file when a
 * write fails, and permission bits that follow the umask. Write failures are injected through
 * KVLUtilIO::SetCallsForTesting. ScopedWriteCall installs the replacement and resets it, even when
 * an assertion returns early.
 */
#include "KVLUtil.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Moves nothing and sets no errno. WriteUniqueFile is expected to report EIO for this.
ssize_t ZeroWrite(int, const void*, size_t)
{
    return 0;
}

ssize_t FullDiskWrite(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

// Half of the bytes, then a full disk: the file must not stay behind truncated.
ssize_t HalfThenFullWrite(int fd, const void* buffer, size_t count)
{
    // The static flag makes the first call of two or more bytes really write half of them, and
    // makes the next call fail. The failure also clears the flag, so a later row starts fresh.
    // With ten bytes this writes 5, then fails with ENOSPC.
    static bool wrote = false;
    if (wrote || count < 2) {
        wrote = false;
        errno = ENOSPC;
        return -1;
    }
    wrote = true;
    return ::write(fd, buffer, count / 2);
}

struct ScopedWriteCall {
    // Passing nullptr as the read call leaves reads on the system call. The destructor resets both
    // calls.
    explicit ScopedWriteCall(KVLUtilIO::WriteCall write) { KVLUtilIO::SetCallsForTesting(nullptr, write); }
    ~ScopedWriteCall() { KVLUtilIO::SetCallsForTesting(nullptr, nullptr); }
};

} // namespace

TEST(KVLUtil, UniqueFilesPassOverEveryItemInTheWayAndLeaveItAlone)
{
    TempDir dir;
    TempDir outside;
    const fs::path victim = outside.WriteFile("victim.png", "outside");
    dir.WriteFile("doc_Page1_1.png", "first");
    // Numbers 1 to 3 are taken by a folder, a dangling link and a link to a file outside, so the
    // first free name is number 4. None of these items may be written through, created or emptied.
    fs::create_directory(dir / "doc_Page1_1 1.png");
    fs::create_symlink(dir / "nowhere.png", dir / "doc_Page1_1 2.png");
    fs::create_symlink(victim, dir / "doc_Page1_1 3.png");

    fs::path written;
    ASSERT_TRUE(WriteUniqueFile(dir.path(), "doc_Page1_1", "png", Bytes("new"), &written));
    EXPECT_EQ(written, dir / "doc_Page1_1 4.png");
    EXPECT_EQ(Slurp(written), "new");

    EXPECT_EQ(Slurp(dir / "doc_Page1_1.png"), "first");
    EXPECT_TRUE(fs::is_directory(dir / "doc_Page1_1 1.png"));
    EXPECT_TRUE(fs::is_empty(dir / "doc_Page1_1 1.png"));
    EXPECT_EQ(fs::read_symlink(dir / "doc_Page1_1 2.png"), dir / "nowhere.png");
    EXPECT_FALSE(fs::exists(dir / "nowhere.png")) << "a dangling link is never followed to create its target";
    EXPECT_EQ(fs::read_symlink(dir / "doc_Page1_1 3.png"), victim);
    EXPECT_EQ(Slurp(victim), "outside");
}

TEST(KVLUtil, UniqueFileClaimsItsNameBeforeAnythingIsWritten)
{
    TempDir dir;
    // Each call creates its file, so the second call finds Report.pdf taken and moves to Report
    // 1.pdf. An empty extension gives no dot.
    KVLUniqueFile first = CreateUniqueFile(dir.path(), "Report", "pdf");
    KVLUniqueFile second = CreateUniqueFile(dir.path(), "Report", "pdf");
    KVLUniqueFile third = CreateUniqueFile(dir.path(), "Report", "");
    ASSERT_TRUE(first.isOpen() && second.isOpen() && third.isOpen());
    EXPECT_EQ(first.path(), dir / "Report.pdf");
    EXPECT_EQ(second.path(), dir / "Report 1.pdf") << "the first claim already holds the plain name";
    EXPECT_EQ(third.path(), dir / "Report");
    EXPECT_EQ(first.Close(), 0);
    // Discard closes and removes the unwritten file, so only the closed Report.pdf and the
    // still-open Report remain.
    second.Discard();
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Report", "Report.pdf"}));
    KVLUniqueFile again = CreateUniqueFile(dir.path(), "Report", "pdf");
    EXPECT_EQ(again.path(), dir / "Report 1.pdf") << "a discarded name is free again";
}

TEST(KVLUtil, UniqueFileNamesAreTakenLiterally)
{
    TempDir dir;
    struct Row {
        std::string name, extension, expected;
    } rows[] = {
        {"50%d_Page1_1", "png", "50%d_Page1_1.png"},
        {"%s%n%ld", "jpg", "%s%n%ld.jpg"},
        {"two  blanks ", "tif", "two  blanks .tif"},
        {"Überschrift – 文書 😀", "jp2", "Überschrift – 文書 😀.jp2"},
        {"..", "bmp", "...bmp"},
        {"-n", "", "-n"},
    };
    // printf-style sequences, doubled and trailing blanks, non-ASCII text, two dots and a leading
    // dash are all used byte for byte. For example, '..' with 'bmp' simply becomes '...bmp'.
    for (const Row& row : rows) {
        fs::path written;
        ASSERT_TRUE(WriteUniqueFile(dir.path(), row.name, row.extension, Bytes(row.name), &written)) << row.name;
        EXPECT_EQ(written, dir / row.expected);
        EXPECT_EQ(Slurp(dir / row.expected), row.name);
    }
    fs::path counted;
    // An empty byte vector still creates a file. Here it takes the counted name, because the first
    // row holds the plain one.
    ASSERT_TRUE(WriteUniqueFile(dir.path(), "50%d_Page1_1", "png", {}, &counted));
    EXPECT_EQ(counted, dir / "50%d_Page1_1 1.png");
    EXPECT_EQ(fs::file_size(counted), 0u);
}

TEST(KVLUtil, UniqueFileRefusesWhatWouldLandOutsideTheFolder)
{
    TempDir parent;
    fs::create_directory(parent / "out");
    parent.WriteFile("plain", "a file");
    struct Row {
        const char* what;
        fs::path folder;
        std::string name, extension;
        int error;
    } rows[] = {
        {"missing folder", parent / "missing", "a", "png", ENOENT},
        {"a file in the folder's place", parent / "plain", "a", "png", ENOTDIR},
        {"a slash in the name", parent / "out", "../escape", "png", EINVAL},
        {"a slash in the extension", parent / "out", "a", "/../../escape", EINVAL},
        {"a NUL in the name", parent / "out", std::string("a\0b", 3), "png", EINVAL},
        {"no name", parent / "out", "", "png", EINVAL},
    };
    // For each refused row, CreateUniqueFile reports the error through error(), WriteUniqueFile
    // reports it through errno, and the output path keeps its old value.
    for (const Row& row : rows) {
        KVLUniqueFile file = CreateUniqueFile(row.folder, row.name, row.extension);
        EXPECT_FALSE(file.isOpen()) << row.what;
        EXPECT_EQ(file.error(), row.error) << row.what;
        fs::path written = "unchanged";
        errno = 0;
        EXPECT_FALSE(WriteUniqueFile(row.folder, row.name, row.extension, Bytes("x"), &written)) << row.what;
        EXPECT_EQ(errno, row.error) << row.what;
        EXPECT_EQ(written, "unchanged") << row.what;
    }
    // Nothing may have been created anywhere, including through the '../escape' name or extension.
    EXPECT_EQ(Names(parent.path()), (std::vector<std::string>{"out", "plain"}));
    EXPECT_TRUE(fs::is_empty(parent / "out"));
    EXPECT_EQ(Slurp(parent / "plain"), "a file");
}

TEST(KVLUtil, UniqueFileWriteFailuresLeaveNoFileBehind)
{
    struct Row {
        const char* what;
        KVLUtilIO::WriteCall write;
        int error;
    } rows[] = {
        {"nothing written", &ZeroWrite, EIO},
        {"disk full", &FullDiskWrite, ENOSPC},
        {"disk full half way", &HalfThenFullWrite, ENOSPC},
    };
    // Each row gets a fresh folder with img.png already taken, so the write targets 'img 1.png'.
    // After the failure only the original file may remain, and written must stay empty.
    for (const Row& row : rows) {
        TempDir dir;
        dir.WriteFile("img.png", "taken");
        fs::path written;
        {
            ScopedWriteCall seam(row.write);
            errno = 0;
            EXPECT_FALSE(WriteUniqueFile(dir.path(), "img", "png", Bytes("0123456789"), &written)) << row.what;
            EXPECT_EQ(errno, row.error) << row.what;
        }
        EXPECT_TRUE(written.empty()) << row.what;
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"img.png"}) << row.what;
        EXPECT_EQ(Slurp(dir / "img.png"), "taken") << row.what;
    }
}

TEST(KVLUtil, UniqueFilesAreMadeLikeFopenMakesThem)
{
    TempDir dir;
    // umask 027 clears group write and all bits for others, so a file made with mode 0666 ends up
    // as 0640. The old mask is restored before any assertion can return early.
    const mode_t old = umask(027);
    fs::path written;
    const bool ok = WriteUniqueFile(dir.path(), "out", "txt", Bytes("x"), &written);
    umask(old);
    ASSERT_TRUE(ok);
    struct stat info {};
    ASSERT_EQ(stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "0666 before the umask";
}
