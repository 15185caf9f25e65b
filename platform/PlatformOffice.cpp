/*
 * Converts a document by running LibreOffice's soffice, found on PATH, headless inside a private
 * temporary folder. PlatformOfficeConvert makes that folder with a fresh profile whose registry
 * settings switch macros off, copies the input in under a fixed name, runs the helper through
 * RunHelper, then reads the single output file back under a size limit. RunHelper polls the helper
 * against a time limit and kills its whole process group before returning. A failed conversion
 * quotes the last meaningful line of the helper's standard error. PrivateFolder deletes everything
 * on every return path, and test hooks can replace the program and the time limit.
 */
#include "PlatformOffice.h"

#include "PlatformIO.h"
#include "TestHooks.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Output larger than this makes ReadWholeFile fail, so the conversion is reported as failed rather
// than read.
constexpr uint64_t kMaxOutputBytes = 256ull * 1024 * 1024;
// Caps the quoted standard-error line so that the failure message stays short.
constexpr size_t kMaxQuotedError = 300;

#ifdef VELLUMAX_TEST_HOOKS
// The program path is a std::string, so it cannot be atomic and needs this mutex; the time limit
// is a plain atomic int.
std::mutex g_HookMutex;
std::string g_ProgramForTesting;
std::atomic<int> g_TimeLimitForTesting{0};
#endif

// The settings LibreOffice reads from the profile before it loads anything.
constexpr const char* kRegistryModifications =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"DisableMacrosExecution\" "
    "oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"MacroSecurityLevel\" "
    "oor:op=\"fuse\"><value>3</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
    "oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Writer/Filter/Import/VBA\"><prop oor:name=\"Executable\" "
    "oor:op=\"fuse\"><value>false</value></prop></item>\n"
    "</oor:items>\n";

// The private folder of one conversion, removed with everything in it when this goes.
class PrivateFolder {
public:
    // mkdtemp replaces XXXXXX with a unique name and creates the folder with mode 0700. On failure
    // m_Path stays empty, which IsMade reports. An empty TMPDIR counts as unset.
    PrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vellumax-office-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_Path = pattern;
    }
    // The error_code overload of remove_all does not throw, so a failed cleanup cannot escape the
    // destructor.
    ~PrivateFolder()
    {
        if (!m_Path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_Path, ignored);
        }
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool IsMade() const { return !m_Path.empty(); }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

bool WriteWholeFile(const std::filesystem::path& path, const std::string& bytes)
{
    // O_EXCL fails when the file already exists, so nothing placed there beforehand is written
    // through; 0600 keeps the file private.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = PlatformWriteAll(fd, bytes.data(), bytes.size()) == PlatformIOResult::kDone;
    // The result of close counts as well, since a write error can first surface there.
    return ::close(fd) == 0 && ok;
}

// The file's bytes when it is a regular file of 1 to `limit` bytes.
bool ReadWholeFile(const std::filesystem::path& path, uint64_t limit, std::string* bytes)
{
    // O_NOFOLLOW refuses a symbolic link as the last component, and fstat checks the very
    // descriptor that is then read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = false;
    // An empty file fails just as an oversized one does. A short read, for example when the file
    // shrank after fstat, also fails below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= limit) {
        bytes->resize(static_cast<size_t>(st.st_size));
        ok = PlatformReadUpTo(fd, bytes->data(), bytes->size()) == bytes->size();
    }
    ::close(fd);
    return ok;
}

bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    return std::filesystem::copy_file(from, to, error) && !error;
}

std::string PercentEncoded(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The extension the copy of the input keeps (LibreOffice looks at it among other things): letters and digits
// of the input's own, at most 8.
std::string SafeExtension(const std::filesystem::path& input)
{
    // extension() includes the dot, which isalnum drops. For example, "report.DOCX" gives "DOCX",
    // "a.tar.gz" gives "gz", and a name with no letters or digits after its dot gives "bin".
    std::string out;
    for (const char c : input.extension().string())
        if (std::isalnum(static_cast<unsigned char>(c)) && out.size() < 8)
            out += c;
    return out.empty() ? std::string("bin") : out;
}

// The last line of the helper's standard error that says something, for the failure message.
std::string QuotedError(const std::filesystem::path& file)
{
    std::string bytes;
    if (!ReadWholeFile(file, 1 << 20, &bytes))
        return std::string();
    // Walks backwards one line at a time: trailing newlines, carriage returns and spaces are
    // skipped, then the line ending at `end` is tested. For example, "bad file\nJava warning\n"
    // yields "bad file".
    size_t end = bytes.size();
    while (end > 0) {
        while (end > 0 && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r' || bytes[end - 1] == ' '))
            --end;
        const size_t start = bytes.rfind('\n', end == 0 ? 0 : end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = bytes.substr(from, end - from);
        // LibreOffice warns about Java on every run; that is never the reason.
        if (!line.empty() && line.find("javaldx") == std::string::npos && line.find("Java") == std::string::npos) {
            // Control characters such as tabs become spaces, so the quoted text stays on the
            // message's one line.
            for (char& c : line)
                if (static_cast<unsigned char>(c) < 0x20)
                    c = ' ';
            return line.substr(0, kMaxQuotedError);
        }
        // Moves to the line before: `from` is where the rejected line began, and the next pass
        // strips the newline in front of it.
        end = from;
    }
    return std::string();
}

// Only a positive test value overrides the limit; zero restores the default.
int TimeLimitSeconds()
{
    int seconds = kOfficeTimeLimitSeconds;
    VELLUMAX_TEST_HOOK(if (g_TimeLimitForTesting.load() > 0) seconds = g_TimeLimitForTesting.load());
    return seconds;
}

// stat follows symbolic links, so a link to an executable regular file counts as runnable.
bool IsRunnable(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Holds the spawn file actions and attributes together. Both are destroyed only when both were
// initialised; if the second init fails, the first is undone at once and `ready` stays false.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;
    SpawnActions()
    {
        ready = posix_spawn_file_actions_init(&actions) == 0;
        if (ready && posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            ready = false;
        }
    }
    ~SpawnActions()
    {
        if (ready) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Runs argv in a process group of its own, its standard error into `errorFile`; true when it ended by itself
// within the time limit. Every process of the group is killed before this returns.
bool RunHelper(const std::vector<std::string>& argv, const std::filesystem::path& errorFile, std::string* error)
{
    SpawnActions spawn;
    if (!spawn.ready) {
        *error = "the helper process cannot be set up";
        return false;
    }
    // Standard input and output go to /dev/null. Only standard error is kept, for QuotedError.
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Group 0 makes the child the leader of a new group whose id is its pid, so kill(-pid) below
    // reaches it and every process it starts.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signal blocked and with SIGPIPE, SIGTERM and SIGINT at their
    // default actions, whatever masks or dispositions this process has.
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    // Without these flags, the group, mask and default settings above would not be applied.
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path; PlatformOfficeProgram returns
    // one. It reports failure as a returned error number, not through errno.
    const int spawned = posix_spawn(&pid, args[0], &spawn.actions, &spawn.attributes, args.data(), environ);
    if (spawned != 0) {
        *error = std::string("LibreOffice cannot be started: ") + std::strerror(spawned);
        return false;
    }
    // Polls every 20 ms until the child is reaped, waitpid fails with anything but EINTR, or the
    // deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeLimitSeconds());
    bool ended = false;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // A waitpid error other than EINTR stops the loop with `ended` false, so it takes the
        // time-out path below.
        if (got == pid || (got < 0 && errno != EINTR)) {
            ended = got == pid;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The whole group goes: on time-out the helper and what it started, after a normal end whatever it left.
    ::kill(-pid, SIGKILL);
    if (!ended) {
        // The blocking wait reaps the killed child so no zombie remains, and it is retried when a
        // signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        *error = "LibreOffice did not finish within " + std::to_string(TimeLimitSeconds()) + " seconds";
        return false;
    }
    // The exit status is not examined: success is judged afterwards by whether the output file
    // exists.
    return true;
}

} // namespace

std::filesystem::path PlatformOfficeProgram()
{
#ifdef VELLUMAX_TEST_HOOKS
    {
        std::lock_guard<std::mutex> lock(g_HookMutex);
        if (!g_ProgramForTesting.empty())
            return IsRunnable(g_ProgramForTesting) ? std::filesystem::path(g_ProgramForTesting)
                                                   : std::filesystem::path();
    }
#endif
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to the fixed list.
    std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= bound lets the folder after the last colon be read too. find then returns npos, min
    // clamps it to the size, and start passes the size, ending the loop. Empty and relative
    // entries are skipped.
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') {
            const std::filesystem::path candidate = std::filesystem::path(folder) / "soffice";
            if (IsRunnable(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::filesystem::path();
}

PlatformOfficeStatus PlatformOfficeConvert(const std::filesystem::path& input, const std::string& convertTo,
    const std::string& outputExtension, std::string* output, std::string* error)
{
    const std::filesystem::path program = PlatformOfficeProgram();
    if (program.empty())
        return PlatformOfficeStatus::kNoProgram;
    PrivateFolder folder;
    if (!folder.IsMade()) {
        *error = "no private temporary folder can be made";
        return PlatformOfficeStatus::kFailed;
    }
    const std::filesystem::path profile = folder.Path() / "profile";
    const std::filesystem::path in = folder.Path() / "in";
    const std::filesystem::path out = folder.Path() / "out";
    // Each step runs only while `made` holds no error, so the first failure is kept and checked
    // once, at the profile write.
    std::error_code made;
    std::filesystem::create_directories(profile / "user", made);
    if (!made)
        std::filesystem::create_directory(in, made);
    if (!made)
        std::filesystem::create_directory(out, made);
    // LibreOffice names its output after the input's base name, so the fixed name "document" makes
    // the output path that is read below predictable.
    const std::filesystem::path copy = in / ("document." + SafeExtension(input));
    if (made || !WriteWholeFile(profile / "user" / "registrymodifications.xcu", kRegistryModifications)) {
        *error = "the private LibreOffice profile cannot be made";
        return PlatformOfficeStatus::kFailed;
    }
    if (!CopyFile(input, copy)) {
        *error = "the file cannot be copied for LibreOffice";
        return PlatformOfficeStatus::kFailed;
    }
    const std::vector<std::string> argv = {program.string(), "--headless", "--norestore",
        "-env:UserInstallation=file://" + PercentEncoded(profile.string()), "--convert-to", convertTo, "--outdir",
        out.string(), copy.string()};
    const std::filesystem::path errorFile = folder.Path() / "stderr.txt";
    if (!RunHelper(argv, errorFile, error))
        return PlatformOfficeStatus::kFailed;
    // A missing, empty or oversized output file all count as a failed conversion.
    if (!ReadWholeFile(out / ("document." + outputExtension), kMaxOutputBytes, output)) {
        const std::string quoted = QuotedError(errorFile);
        *error = "LibreOffice could not convert the document" + (quoted.empty() ? std::string() : " (" + quoted + ")");
        return PlatformOfficeStatus::kFailed;
    }
    return PlatformOfficeStatus::kDone;
}

// True only when the first eight bytes equal the fixed signature; fewer than eight bytes gives
// false.
bool PlatformHasOle2Signature(const std::string& bytes)
{
    static const char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

bool PlatformHasOle2Signature(const std::filesystem::path& file)
{
    // O_NONBLOCK keeps a FIFO or device from blocking the open. A file shorter than eight bytes
    // leaves a shorter head, which fails the check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string head(8, '\0');
    const size_t got = PlatformReadUpTo(fd, head.data(), head.size());
    ::close(fd);
    head.resize(got);
    return PlatformHasOle2Signature(head);
}

#ifdef VELLUMAX_TEST_HOOKS
void SetOfficeProgramForTesting(const char* path)
{
    std::lock_guard<std::mutex> lock(g_HookMutex);
    // Null clears the override, and the PATH search applies again.
    g_ProgramForTesting = path != nullptr ? path : "";
}

void SetOfficeTimeLimitForTesting(int seconds)
{
    // Zero or a negative value switches the override off, restoring kOfficeTimeLimitSeconds.
    g_TimeLimitForTesting.store(seconds > 0 ? seconds : 0);
}
#endif
