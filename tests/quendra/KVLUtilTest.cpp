/*
 * Tests the KVLUtil helpers. They cover unique file and folder names, temporary names,
 * locale-aware sorting and sort keys, byte size text, whole-file read, write and copy, moving
 * items, the XDG-based support and defaults folders, system version comparison, notifications and
 * path conversions. Read and write faults are injected through KVLUtilIO::SetCallsForTesting.
 * IOSeam supplies replacement calls with shared counters, and ScopedIOCalls clears those counters,
 * installs the calls and restores the system ones at scope exit. Environment variables are changed
 * through ScopedEnv and files are made in TempDir folders.
 */
#include "KVLUtil.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string, because the stream fails and both iterators are at end.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 36 upper-case characters of a random (version 4) UUID: never the time-based form.
bool IsRandomUUID(const std::string& text)
{
    // In version 4 the third group starts with the digit 4, and the fourth group starts with a
    // variant digit of 8, 9, A or B. Only upper-case hex is accepted.
    static const std::regex pattern("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    return std::regex_match(text, pattern);
}

// A deterministic byte sequence. i*131 alone repeats every 256 bytes, and the added i/251 shifts
// it so the content does not simply repeat.
std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return bytes;
}

// The read(2)/write(2) seam: short counts of at most 7 bytes and EINTR on every third call.
struct IOSeam {
    // Counts every seam call, reads and writes together. ScopedIOCalls resets it to zero.
    static inline int calls = 0;
    static inline std::vector<size_t> readSizes;

    // Every third call fails with EINTR before any byte moves, so the code under test must retry
    // instead of giving up.
    static bool Interrupt()
    {
        if (++calls % 3 == 0) {
            errno = EINTR;
            return true;
        }
        return false;
    }
    static ssize_t StutteringRead(int fd, void* buffer, size_t count)
    {
        return Interrupt() ? -1 : ::read(fd, buffer, std::min<size_t>(count, 7));
    }
    static ssize_t StutteringWrite(int fd, const void* buffer, size_t count)
    {
        return Interrupt() ? -1 : ::write(fd, buffer, std::min<size_t>(count, 7));
    }
    // Records each requested length, so the copy test can check its chunk sizes.
    static ssize_t CountingRead(int fd, void* buffer, size_t count)
    {
        readSizes.push_back(count);
        return ::read(fd, buffer, count);
    }
    // A zero count stands for an early end of file on read or a write that moves nothing.
    static ssize_t ZeroRead(int, void*, size_t) { return 0; }
    static ssize_t ZeroWrite(int, const void*, size_t) { return 0; }
    static ssize_t FailingRead(int, void*, size_t)
    {
        errno = EIO;
        return -1;
    }
    static ssize_t FailingWrite(int, const void*, size_t)
    {
        errno = ENOSPC;
        return -1;
    }
};

// Restores the system's read(2) and write(2) when a test ends, also on failure.
struct ScopedIOCalls {
    ScopedIOCalls(KVLUtilIO::ReadCall read, KVLUtilIO::WriteCall write)
    {
        IOSeam::calls = 0;
        IOSeam::readSizes.clear();
        KVLUtilIO::SetCallsForTesting(read, write);
    }
    ~ScopedIOCalls() { KVLUtilIO::SetCallsForTesting(nullptr, nullptr); }
};

} // namespace

TEST(KVLUtil, UniqueFileNamesCountUpAndOverwriteOnlyFiles)
{
    TempDir dir;
    dir.WriteFile("Report.pdf", "old");
    dir.WriteFile("Report 1.pdf", "one");
    dir.WriteFile("Report", "");
    fs::create_directory(dir / "Folder.pdf");
    dir.WriteFile("Folder.pdf/inside.txt", "keep");
    fs::create_symlink(dir / "missing-target", dir / "Dangling.pdf");
    TempDir outside;
    const fs::path victim = outside.WriteFile("victim.pdf", "outside");
    fs::create_symlink(victim, dir / "Link.pdf");

    // The rows run in order on one folder, so their effects add up. 'Report 1' is chosen without
    // an extension because only the plain file 'Report' is taken. The last row removes Report.pdf,
    // which the checks below confirm.
    struct Row {
        const char* what;
        std::string name, extension;
        bool overwrite;
        std::string expected;
    } rows[] = {
        {"free name", "Fresh", "pdf", false, "Fresh.pdf"},
        {"two taken", "Report", "pdf", false, "Report 2.pdf"},
        {"without extension", "Report", "", false, "Report 1"},
        {"a dangling link is taken", "Dangling", "pdf", false, "Dangling 1.pdf"},
        {"a folder in the way is never removed", "Folder", "pdf", true, "Folder 1.pdf"},
        {"a link is removed, not what it points to", "Link", "pdf", true, "Link.pdf"},
        {"overwrite removes the old file", "Report", "pdf", true, "Report.pdf"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(GetUniqueFileURL(dir.path(), row.name, row.extension, row.overwrite), dir / row.expected) << row.what;
    }
    EXPECT_FALSE(fs::exists(dir / "Report.pdf"));
    EXPECT_EQ(Slurp(dir / "Report 1.pdf"), "one");
    EXPECT_EQ(Slurp(dir / "Folder.pdf/inside.txt"), "keep");
    // symlink_status looks at the link itself. exists on the plain path would follow the link to
    // the victim, which is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Link.pdf")));
    EXPECT_EQ(Slurp(victim), "outside");

    dir.WriteFile("Report.pdf", "again");
    // Only the given file's stem is used; its folder and extension are replaced. With Report.pdf
    // and Report 1.pdf taken, the result is Report 2.pdf.
    EXPECT_EQ(GetUniqueFileURLForFile(dir.path(), "/elsewhere/Report.xps", "pdf", false), dir / "Report 2.pdf");
}

TEST(KVLUtil, OverwriteNeverRemovesAFolderInTheWay)
{
    TempDir dir;
    fs::create_directory(dir / "Report.pdf");
    dir.WriteFile("Report.pdf/page.txt", "inside");
    EXPECT_EQ(GetUniqueFileURL(dir.path(), "Report", "pdf", true), dir / "Report 1.pdf");
    EXPECT_TRUE(fs::is_directory(dir / "Report.pdf"));
    EXPECT_EQ(Slurp(dir / "Report.pdf/page.txt"), "inside");
}

TEST(KVLUtil, UniqueFolderNamesSkipFoldersAndStopAtAFile)
{
    TempDir dir;
    fs::create_directory(dir / "Scans");
    // Without create, the name is only reported. With create, the folder is made, so the next
    // request for Scans moves on to Scans 2.
    EXPECT_EQ(GetUniqueFolderURL(dir.path(), "Scans", false), dir / "Scans 1");
    EXPECT_FALSE(fs::exists(dir / "Scans 1"));
    EXPECT_EQ(GetUniqueFolderURL(dir.path(), "Scans", true), dir / "Scans 1");
    EXPECT_TRUE(fs::is_directory(dir / "Scans 1"));
    EXPECT_EQ(GetUniqueFolderURLForFile(dir.path(), "/x/Scans.xps", true), dir / "Scans 2");

    dir.WriteFile("Plain", "file");
    // A plain file of that name is not skipped: the name is returned as it is, and creating a
    // folder there fails with nullopt.
    EXPECT_EQ(GetUniqueFolderURL(dir.path(), "Plain", false), dir / "Plain");
    EXPECT_EQ(GetUniqueFolderURL(dir.path(), "Plain", true), std::nullopt) << "creating over a file fails";
    EXPECT_EQ(Slurp(dir / "Plain"), "file");

    EXPECT_EQ(GetUniqueFolderURL(dir.path(), "a/b/c", true), dir / "a/b/c") << "intermediate folders";
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
}

TEST(KVLUtil, TemporaryNamesAreFreshUUIDsInTheTemporaryFolder)
{
    TempDir tmp;
    ScopedEnv env;
    env.Set("TMPDIR", tmp.path().string());

    // The name is the prefix, a dash and a 36-character UUID: 45 characters in all.
    const fs::path prefixed = GetTemporaryURLWithPrefix("Vellumax");
    EXPECT_EQ(prefixed.parent_path(), tmp.path());
    const std::string name = prefixed.filename().string();
    ASSERT_EQ(name.size(), 9u + 36u) << name;
    EXPECT_EQ(name.substr(0, 9), "Vellumax-");
    EXPECT_TRUE(IsRandomUUID(name.substr(9))) << name;
    EXPECT_NE(GetTemporaryURLWithPrefix("Vellumax"), prefixed) << "two calls differ";

    const auto plain = GetTemporaryURL();
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->parent_path(), tmp.path());
    EXPECT_TRUE(IsRandomUUID(plain->filename().string()));

    // With no folder given, the temporary folder is used. The prefix runs straight into the UUID
    // with no dash, and the extension is added after a dot.
    const fs::path inTemporary = GetTemporaryURLInDirectory(std::nullopt, "scan", "tif");
    EXPECT_EQ(inTemporary.parent_path(), tmp.path());
    EXPECT_TRUE(IsRandomUUID(inTemporary.stem().string().substr(4)));
    EXPECT_EQ(inTemporary.stem().string().substr(0, 4), "scan");
    EXPECT_EQ(inTemporary.extension(), ".tif");
    TempDir other;
    const fs::path inFolder = GetTemporaryURLInDirectory(other.path(), "", "");
    EXPECT_EQ(inFolder.parent_path(), other.path());
    EXPECT_TRUE(IsRandomUUID(inFolder.filename().string()));

    const fs::path xps = PathForTemporaryFileWithPrefix("XPS");
    EXPECT_EQ(xps.parent_path(), tmp.path());
    EXPECT_EQ(xps.filename().string().substr(0, 4), "XPS-");

    // Beside the destination, hidden, so that the final rename is atomic; else in the temporary folder.
    const auto beside = GetTemporaryURLForURL(other / "out.pdf");
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(beside->parent_path(), other.path());
    EXPECT_EQ(beside->filename().string().substr(0, 1), ".");
    EXPECT_TRUE(IsRandomUUID(beside->filename().string().substr(1)));
    // When the destination's folder does not exist, the name goes to the temporary folder instead.
    const auto fallback = GetTemporaryURLForURL(other / "missing/out.pdf");
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->parent_path(), tmp.path());
}

TEST(KVLUtil, SortingIgnoresCaseAndWidthComparesNumbersAndIsTotal)
{
    struct Row {
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"Page 2", "page 10", -1},
        {"page 10", "Page 11", -1},
        {"Scan 9.xps", "Scan 10.xps", -1},
        {"ab", "AC", -1}, // bytes alone would put "ab" after "AC"
        {"\xEF\xBC\xA1"
         "b",
            "Ac", -1}, // full-width A: width does not count
        {"report", "report", 0},
        {"a", "A", 1}, // equal but for case: the bytes decide
        {"A", "a", -1},
    };
    // Each row is checked in both orders, so the comparison must be antisymmetric. This is done in
    // three locales, the empty one included.
    for (const std::string locale : {"", "en_US", "de_DE"}) {
        for (const Row& row : rows) {
            EXPECT_EQ(CompareStringsForSorting(row.a, row.b, locale), row.expected)
                << row.a << " / " << row.b << " in '" << locale << "'";
            EXPECT_EQ(CompareStringsForSorting(row.b, row.a, locale), -row.expected) << row.b << " / " << row.a;
        }
    }
    EXPECT_EQ(CompareStringsForSorting("\xC3\xA4rger", "bauer", "de_DE"), -1) << "ä sorts with a in German";
    EXPECT_EQ(CompareStringsForSorting("\xFF\xFE", "\xFF\xFF", ""), -1) << "ill-formed UTF-8 still orders";
}

TEST(KVLUtil, SortKeysOrderAsTheComparison)
{
    // The list includes an empty text, ill-formed UTF-8, a truncated multi-byte sequence and a
    // printf-style text, so keys must exist for every input the comparison accepts.
    const std::vector<std::string> texts = {"Page 2", "page 10", "Page 11", "Scan 9.xps", "Scan 10.xps", "ab", "AC",
        "\xEF\xBC\xA1"
        "b",
        "Ac", "report", "a", "A", "\xC3\xA4rger", "bauer", "\xFF\xFE", "\xFF\xFF", "", "x\xE2\x82", "50%d"};
    for (const std::string locale : {"", "de_DE"}) {
        std::vector<std::string> keys;
        for (const std::string& text : texts) {
            keys.push_back(SortKeyForSorting(text, locale));
            EXPECT_FALSE(keys.back().empty() && !text.empty()) << text << ": the collator gives every text a key";
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            for (size_t j = 0; j < texts.size(); ++j) {
                // Keys are compared as bytes, and when keys tie the texts' own bytes decide. For
                // example, 'a' and 'A' tie on their keys and 0x61 > 0x41 gives 1. The result,
                // reduced to -1, 0 or 1, must equal CompareStringsForSorting.
                int byKeys = keys[i].compare(keys[j]);
                if (byKeys == 0) {
                    byKeys = texts[i].compare(texts[j]);
                }
                byKeys = byKeys < 0 ? -1 : byKeys > 0 ? 1 : 0;
                EXPECT_EQ(byKeys, CompareStringsForSorting(texts[i], texts[j], locale))
                    << texts[i] << " / " << texts[j] << " in '" << locale << "'";
            }
        }
    }
}

TEST(KVLUtil, ByteSizesAreTheSameInEveryLocale)
{
    struct Row {
        uint64_t number;
        const char* binary;
        const char* decimal;
    } rows[] = {
        {0, "0 B", "0 B"},
        {999, "999 B", "999 B"},
        {1000, "1000 B", "1.0 KB"},
        {1023, "1023 B", "1.0 KB"},
        {1024, "1.0 KB", "1.0 KB"},
        {1536, "1.5 KB", "1.5 KB"},
        {1572864, "1.50 MB", "1.57 MB"},
        {3758096384ull, "3.500 GB", "3.758 GB"},
        {2199023255552ull, "2.0000 TB", "2.1990 TB"},
        {1125899906842624ull, "1024.0000 TB", "1125.8999 TB"},
    };
    // Passing null only queries the locale. The name is copied into a string because the next
    // setlocale call may overwrite the returned text.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    const std::string restore = saved != nullptr ? saved : "C";
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) {
            ADD_FAILURE() << locale << " is not installed (scripts/setup makes it)";
            continue;
        }
        for (const Row& row : rows) {
            EXPECT_EQ(ByteSizeText(row.number), row.binary) << row.number << " in " << locale;
            EXPECT_EQ(DecimalByteSizeText(row.number), row.decimal) << row.number << " in " << locale;
        }
        // The comma proves German number formatting was active, so the points in the expected
        // texts show the size text ignores the locale.
        if (std::string(locale) != "C") {
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", 1.5);
            EXPECT_STREQ(text, "1,5") << "the locale is in force, so printf would have used a comma";
        }
    }
    std::setlocale(LC_ALL, restore.c_str());
}

TEST(KVLUtil, WriteAndReadMoveEveryByteThroughShortCountsAndInterrupts)
{
    TempDir dir;
    const fs::path path = dir / "data.bin";
    // 100003 is not a multiple of 7, so the last short write is partial.
    const std::string bytes = Pattern(100003);
    {
        ScopedIOCalls seam(&IOSeam::StutteringRead, &IOSeam::StutteringWrite);
        ASSERT_EQ(WriteFile(path.c_str(), bytes.data(), bytes.size()), 0);
        // At most 7 bytes per write needs at least 14287 writes, and every third call is lost to
        // EINTR on top of that.
        EXPECT_GT(IOSeam::calls, 100003 / 7) << "many short writes";
    }
    EXPECT_EQ(Slurp(path), bytes);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // WriteFile makes the new file with mode 0600 here.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    {
        ScopedIOCalls seam(&IOSeam::StutteringRead, &IOSeam::StutteringWrite);
        std::vector<uint8_t> read;
        size_t size = 0;
        ASSERT_EQ(ReadFile(path.c_str(), read, size), 0);
        EXPECT_EQ(size, bytes.size());
        EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
    }
    // An empty file, and writing nothing.
    ASSERT_EQ(WriteFile(path.c_str(), nullptr, 0), 0);
    std::vector<uint8_t> read{1};
    size_t size = 7;
    ASSERT_EQ(ReadFile(path.c_str(), read, size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(read.empty());
}

TEST(KVLUtil, WriteAndReadReportFailures)
{
    TempDir dir;
    const fs::path path = dir / "data.bin";
    std::vector<uint8_t> bytes;
    size_t size = 0;
    // A missing folder is reported as ENOENT, both when writing into it and when reading it.
    EXPECT_EQ(WriteFile((dir / "missing/x").c_str(), "a", 1), ENOENT);
    EXPECT_EQ(ReadFile((dir / "missing").c_str(), bytes, size), ENOENT);

    // A zero count prints a short-write or short-read message on stderr, while a real failure
    // prints nothing. Every row must return the same result, 5.
    struct Row {
        const char* what;
        KVLUtilIO::ReadCall read;
        KVLUtilIO::WriteCall write;
        bool writing;
        const char* message;
    } rows[] = {
        {"write moves nothing", nullptr, &IOSeam::ZeroWrite, true, "writeFile: short write"},
        {"write fails", nullptr, &IOSeam::FailingWrite, true, ""},
        {"read ends early", &IOSeam::ZeroRead, nullptr, false, "readFile: short read"},
        {"read fails", &IOSeam::FailingRead, nullptr, false, ""},
    };
    for (const Row& row : rows) {
        // The file is rewritten for each row, so every read row has ten bytes to read.
        dir.WriteFile("data.bin", "0123456789");
        ScopedIOCalls seam(row.read, row.write);
        testing::internal::CaptureStderr();
        const int result = row.writing ? WriteFile(path.c_str(), "abc", 3) : ReadFile(path.c_str(), bytes, size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message) << row.what;
        EXPECT_EQ(result, 5) << row.what;
    }
    EXPECT_TRUE(bytes.empty()) << "nothing handed out after a failure";
}

TEST(KVLUtil, DescriptorZeroIsAValidDescriptor)
{
    TempDir dir;
    const fs::path path = dir / "zero.bin";
    // A forked child (not a fresh run of the test program) writes into this test's folder. Without standard
    // input, open(2) hands out descriptor 0.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    // Each check in the child sets its own bit in the exit code, so a failure names its step. Bit
    // 1 means the write failed, bit 4 means the read returned wrong data, and bits 2, 8 and 16
    // mean descriptor 0 was still open after the write, the read or the copy. std::_Exit leaves
    // the child without running exit handlers.
    EXPECT_EXIT(
        {
            close(0);
            int status = 0;
            if (WriteFile(path.c_str(), "abc", 3) != 0) {
                status |= 1;
            }
            if (fcntl(0, F_GETFD) != -1) {
                status |= 2; // descriptor 0 was left open
            }
            std::vector<uint8_t> bytes;
            size_t size = 0;
            if (ReadFile(path.c_str(), bytes, size) != 0 || size != 3 || bytes[0] != 'a') {
                status |= 4;
            }
            if (fcntl(0, F_GETFD) != -1) {
                status |= 8;
            }
            if (CopyFile(path.c_str(), (path.string() + ".copy").c_str()) != 0 || fcntl(0, F_GETFD) != -1) {
                status |= 16;
            }
            std::_Exit(status);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    // The copy made in the child stays on disk, so the parent can read it.
    EXPECT_EQ(Slurp(path.string() + ".copy"), "abc");
}

TEST(KVLUtil, CopyFileWorksInChunksAndNeverDestroysItsSource)
{
    TempDir dir;
    // 45,000,000 bytes are read in requests of at most 20,000,000, giving two full chunks and one
    // of 5,000,000.
    const std::string bytes = Pattern(45000000);
    const fs::path source = dir.WriteFile("big.bin", bytes);
    const fs::path copy = dir / "copy.bin";
    {
        ScopedIOCalls seam(&IOSeam::CountingRead, nullptr);
        ASSERT_EQ(CopyFile(source.c_str(), copy.c_str()), 0);
        EXPECT_EQ(IOSeam::readSizes, (std::vector<size_t>{20000000, 20000000, 5000000}));
    }
    EXPECT_TRUE(Slurp(copy) == bytes);

    const fs::path small = dir.WriteFile("small.txt", "keep me");
    fs::create_hard_link(small, dir / "hard.txt");
    // A hard link and a path containing ./ both name the source itself. Copying onto either is
    // refused with EINVAL, and the source keeps its text.
    EXPECT_EQ(CopyFile(small.c_str(), (dir / "hard.txt").c_str()), EINVAL) << "onto itself";
    EXPECT_EQ(CopyFile(small.c_str(), (dir / "./small.txt").c_str()), EINVAL);
    EXPECT_EQ(Slurp(small), "keep me");

    TempDir outside;
    const fs::path victim = outside.WriteFile("victim", "outside");
    fs::create_symlink(victim, dir / "link");
    EXPECT_NE(CopyFile(small.c_str(), (dir / "link").c_str()), 0) << "a link is not written through";
    EXPECT_EQ(Slurp(victim), "outside");
    EXPECT_EQ(CopyFile((dir / "missing").c_str(), copy.c_str()), ENOENT);
    // A folder given as the source gives EISDIR.
    EXPECT_EQ(CopyFile(dir.path().c_str(), copy.c_str()), EISDIR);
}

TEST(KVLUtil, MoveItemRenamesOrCopiesAndNeverRemovesAFolder)
{
    TempDir dir;
    const fs::path a = dir.WriteFile("a.txt", "A");
    // Paths that normalise to the source, and an empty source or destination, count as success and
    // change nothing.
    EXPECT_TRUE(MoveItem(a, dir / "sub/../a.txt")) << "the same path";
    EXPECT_TRUE(MoveItem({}, a));
    EXPECT_TRUE(MoveItem(a, {}));
    EXPECT_EQ(Slurp(a), "A");

    dir.WriteFile("b.txt", "old");
    // An existing file at the destination is replaced, and the source is gone afterwards.
    EXPECT_TRUE(MoveItem(a, dir / "b.txt"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(Slurp(dir / "b.txt"), "A");

    fs::create_directory(dir / "Report.pdf");
    dir.WriteFile("Report.pdf/inside", "keep");
    const fs::path c = dir.WriteFile("c.txt", "C");
    // A folder at the destination makes the move fail, and both the folder and the source stay as
    // they were.
    EXPECT_FALSE(MoveItem(c, dir / "Report.pdf"));
    EXPECT_EQ(Slurp(dir / "Report.pdf/inside"), "keep");
    EXPECT_EQ(Slurp(c), "C");

    // Across file systems rename(2) fails with EXDEV and the copy takes over.
    struct stat here {
    }, shm{};
    // /dev/shm is used as the second file system only if it exists, is writable and has a
    // different device number; otherwise the rest of the test is skipped.
    if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second file system to move across";
    }
    const fs::path far = fs::path("/dev/shm") / ("kvlutil-test-" + std::to_string(getpid()));
    {
        std::ofstream(far, std::ios::binary) << "far";
    }
    EXPECT_TRUE(MoveItem(far, dir / "near.txt"));
    EXPECT_FALSE(fs::exists(far));
    EXPECT_EQ(Slurp(dir / "near.txt"), "far");
    struct stat moved {};
    ASSERT_EQ(stat((dir / "near.txt").c_str(), &moved), 0);
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(moved.st_mode & 0777, 0666u & ~mask) << "an output, made as fopen makes it";
    fs::remove(far);
}

TEST(KVLUtil, ApplicationSupportFolderFollowsXDGAndNeverExits)
{
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(ApplicationSupportFolder("Vellumax"), dir / "data/Vellumax");
    EXPECT_TRUE(fs::is_directory(dir / "data/Vellumax"));

    env.Set("XDG_DATA_HOME", std::nullopt);
    env.Set("HOME", dir.path().string());
    // Without XDG_DATA_HOME the folder is under HOME/.local/share, and a missing name falls back
    // to KVLApplication. In every case the folder is created.
    EXPECT_EQ(ApplicationSupportFolder(std::nullopt), dir / ".local/share/KVLApplication");
    EXPECT_TRUE(fs::is_directory(dir / ".local/share/KVLApplication"));
    env.Set("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(ApplicationSupportFolder("X"), dir / ".local/share/X") << "relative XDG paths are ignored";

    env.Set("XDG_DATA_HOME", std::nullopt);
    env.Set("HOME", std::nullopt);
    // With neither variable set, the result is an empty path and an alert on stderr; the program
    // keeps running.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ApplicationSupportFolder("Vellumax"), fs::path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Alert - Can't find application support folder\n");
}

TEST(KVLUtil, FileAndFolderSizes)
{
    TempDir dir;
    dir.WriteFile("a", std::string(1000, 'a'));
    fs::create_directories(dir / "sub/deeper");
    dir.WriteFile("sub/b", std::string(20, 'b'));
    dir.WriteFile("sub/deeper/c", std::string(3, 'c'));
    dir.WriteFile(".hidden", std::string(400, 'h'));
    fs::create_directory(dir / ".cache");
    dir.WriteFile(".cache/d", std::string(5000, 'd'));
    fs::create_symlink(dir / "a", dir / "link");
    // Only a, sub/b and sub/deeper/c count: 1000 + 20 + 3 = 1023. The hidden file, the hidden
    // folder and the symlink are left out. A missing folder gives 0.
    EXPECT_EQ(FolderSize(dir.path()), 1023u);
    EXPECT_EQ(FolderSize(dir / "missing"), 0u);

    uint64_t size = 0;
    EXPECT_EQ(FileSizeOfURL(dir / "a", size), 0);
    EXPECT_EQ(size, 1000u);
    // On failure, size keeps its old value of 99.
    size = 99;
    EXPECT_EQ(FileSizeOfURL(dir / "missing", size), ENOENT);
    EXPECT_EQ(size, 99u);

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(FileSizeOfURL(dir / "fifo", size), 0) << "a FIFO does not block";
    std::vector<uint8_t> bytes;
    size_t length = 0;
    EXPECT_EQ(ReadFile((dir / "fifo").c_str(), bytes, length), -1) << "cannot seek; does not block";
}

TEST(KVLUtil, ReadWholeFileReportsInItsOwnWords)
{
    TempDir dir;
    const fs::path path = dir.WriteFile("whole", "whole file");
    std::vector<uint8_t> bytes;
    size_t size = 0;
    ASSERT_EQ(ReadWholeFile(path.c_str(), bytes, size), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "whole file");
    EXPECT_EQ(size, 10u);

    const fs::path missing = dir / "missing";
    testing::internal::CaptureStderr();
    // A missing file returns 1 and prints the path with the system's error text.
    EXPECT_EQ(ReadWholeFile(missing.c_str(), bytes, size), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Failed to open file " + missing.string() + ": No such file or directory\n");

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadWholeFile((dir / "fifo").c_str(), bytes, size), 1) << "a FIFO does not block";
    // The FIFO's message is captured only to keep it off stderr; its text is not checked.
    testing::internal::GetCapturedStderr();
}

TEST(KVLUtil, SystemVersionComparesWithUname)
{
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    int major = 0, minor = 0, patch = 0;
    // The release string may hold fewer than three numbers. sscanf fills what it can, and the rest
    // stay 0.
    ASSERT_GE(std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch), 1);
    // The result is the system's component minus the argument's, taken at the first component that
    // differs. major + 2 gives -2, and minor - 3 gives 3 whatever the patch.
    EXPECT_EQ(CompareSystemVersion(major, minor, patch), 0);
    EXPECT_EQ(CompareSystemVersion(major + 2, 0, 0), -2);
    EXPECT_EQ(CompareSystemVersion(major, minor - 3, 99), 3);
    EXPECT_EQ(CompareSystemVersion(major, minor, patch + 1), -1);
    EXPECT_GT(CompareSystemVersion(INT_MIN, 0, 0), 0) << "no overflow";
}

TEST(KVLUtil, NotificationsGoToTheInstalledHandler)
{
    // With no handler, posting does nothing. After the handler is reset to null, posts are dropped
    // again, so only the middle post is seen, recorded as title|text.
    PostUserNotification("nobody", "listens"); // without a handler: nothing
    std::vector<std::string> seen;
    SetUserNotificationHandler(
        [&seen](const std::string& title, const std::string& text) { seen.push_back(title + "|" + text); });
    PostUserNotification("Vellumax", "3 documents converted");
    SetUserNotificationHandler(nullptr);
    PostUserNotification("after", "reset");
    EXPECT_EQ(seen, (std::vector<std::string>{"Vellumax|3 documents converted"}));
}

TEST(KVLUtil, DefaultsLiveInAnXMLPropertyListInTheConfigFolder)
{
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", (dir / "config").string());
    EXPECT_EQ(DefaultsFilePath(), dir / "config/org.vellumax.Vellumax.plist");
    EXPECT_EQ(DefaultsValue("missing"), std::nullopt);

    // One value of each kind: boolean, integer, real, a string with XML special and non-ASCII
    // characters, and data holding 0 and 255. Each value must read back equal.
    const PlatformPlistValue values[] = {PlatformPlistValue(true), PlatformPlistValue(int64_t{-42}),
        PlatformPlistValue(0.25), PlatformPlistValue(std::string("Grüße <&>")),
        PlatformPlistValue(std::vector<uint8_t>{0, 1, 255})};
    for (size_t i = 0; i < std::size(values); ++i) {
        ASSERT_TRUE(SetDefaultsValue(values[i], "key" + std::to_string(i)));
    }
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(DefaultsValue("key" + std::to_string(i)), values[i]) << i;
    }
    EXPECT_EQ(Slurp(DefaultsFilePath()).substr(0, 5), "<?xml");
    ASSERT_TRUE(RemoveDefaultsValue("key1"));
    EXPECT_EQ(DefaultsValue("key1"), std::nullopt);
    EXPECT_EQ(DefaultsValue("key0"), values[0]);

    // A damaged file is left alone, not replaced by one that lost its other keys.
    {
        std::ofstream(DefaultsFilePath(), std::ios::binary) << "not a plist";
    }
    EXPECT_FALSE(SetDefaultsValue(PlatformPlistValue(true), "key9"));
    EXPECT_EQ(Slurp(DefaultsFilePath()), "not a plist");

    env.Set("XDG_CONFIG_HOME", std::nullopt);
    env.Set("HOME", std::nullopt);
    // Without XDG_CONFIG_HOME or HOME there is no place for the file, so setting a value fails.
    EXPECT_FALSE(SetDefaultsValue(PlatformPlistValue(true), "key"));
}

TEST(KVLUtil, PathAndStringConversions)
{
    bool ok = false;
    // Only the last extension is dropped.
    EXPECT_EQ(URLFileStemString("/a/b/Report.final.xps", ok), "Report.final");
    EXPECT_TRUE(ok);
    // An empty path gives an empty string and sets ok to false.
    EXPECT_EQ(URLFileStemString({}, ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(URLPathString("/a/b c/d.xps", ok), "/a/b c/d.xps");
    EXPECT_TRUE(ok);
    URLPathString({}, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(StringUTF8("Grüße"), "Grüße");

    EXPECT_STREQ(URLPathCString(fs::path("/x/y")).get(), "/x/y");
    // An empty path and nullopt both give null.
    EXPECT_EQ(URLPathCString(fs::path()), nullptr);
    EXPECT_EQ(URLPathCString(std::nullopt), nullptr);
    // Only the view's two bytes reach the C string, which ends after them.
    EXPECT_STREQ(StringCString(std::string_view("abc", 2)).get(), "ab");
    EXPECT_EQ(StringCString(std::string_view()), nullptr);
    EXPECT_EQ(StringCString(std::nullopt), nullptr);

    struct Row {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"/a/b/../c", "/a/c", true},
        {"/a/./c", "/a/c", true},
        {"/a/c", "/a/d", false},
        {"a/c", "/a/c", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isEqualToURL(row.a, row.b), row.equal) << row.a << " " << row.b;
    }

    int value = 5;
    // The holder keeps the pointer it is given, and setData and init both replace it, null
    // included.
    auto holder = KVLDataHolder::dataHolderWithData(&value);
    EXPECT_EQ(holder->data(), &value);
    holder->setData(nullptr);
    EXPECT_EQ(holder->data(), nullptr);
    holder->init(&value);
    EXPECT_EQ(holder->data(), &value);
}
