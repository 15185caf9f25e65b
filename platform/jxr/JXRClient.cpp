/*
 * Decodes JPEG XR by running a separate helper program instead of decoding in this process.
 * JXRDecode copies the input into an anonymous memory file and spawns the helper with that file as
 * standard input. A second memory file on kJXRReplyFd takes the reply, standard output and error
 * go to /dev/null, and the environment is empty. The helper runs under a time limit; only when it
 * exits with 0 is the reply mapped, checked by JXRParseReply and copied into the result. The
 * helper's location and time limit can be overridden through test hooks.
 */
#include "jxr/JXRClient.h"

#include "PlatformIO.h"
#include "TestHooks.h"
#include "jxr/JXRProtocol.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kHelperName[] = "vellumax-jxr-helper";
constexpr std::chrono::milliseconds kDefaultTimeout{10000};

#ifdef VELLUMAX_TEST_HOOKS
std::mutex gSettingsMutex;
std::optional<std::string> gHelperOverride;
// Atomic because HelperTimeout reads it and JXRSetTimeoutForTesting writes it without taking the
// mutex.
std::atomic<int64_t> gTimeoutMs{kDefaultTimeout.count()};

std::optional<std::string> HelperOverride()
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    return gHelperOverride;
}
#endif

// The wall-clock time a helper may run.
std::chrono::milliseconds HelperTimeout()
{
    VELLUMAX_TEST_HOOK(return std::chrono::milliseconds(gTimeoutMs.load()));
    return kDefaultTimeout;
}

// A descriptor closed at scope end.
class Fd {
public:
    explicit Fd(int fd = -1) : m_Fd(fd) {}
    ~Fd()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

// A memfd placed at descriptor 10 or above, so that dup2 onto 0 and 3 in the child never meets itself.
int MakeMemfd(const char* name)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // On failure this returns -1 after closing the original, so callers see a single failure
    // value.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

bool IsExecutable(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

// Waits for the child at most `timeout`, killing it when the time is up; true when it exited with 0.
bool WaitForHelper(pid_t pid, std::chrono::milliseconds timeout)
{
    // A pidfd becomes readable when the child exits, which lets poll wait for the exit with a
    // timeout.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool timedOut = false;
    if (pidfd >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Recomputed on each pass, so a poll cut short by a signal resumes with what remains:
            // with 10000 ms allowed and an interruption after 3000 ms, the next poll waits about
            // 7000 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            pollfd p{pidfd, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0)
                break;
            if (r < 0 && errno != EINTR) {
                timedOut = true;
                break;
            }
        }
        close(pidfd);
    } else {
        timedOut = true; // cannot watch it: do not let it run unwatched
    }
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child on every path, including after SIGKILL, so no zombie is left; EINTR retries
    // the wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string JXRHelperPath()
{
    VELLUMAX_TEST_HOOK(if (std::optional<std::string> helper = HelperOverride()) return *helper);
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path dir = exe.parent_path();
        // Installed layout first: a binary in /usr/bin looks for
        // /usr/libexec/vellumax/vellumax-jxr-helper, then beside itself. lexically_normal removes
        // the bin/.. step.
        for (const auto& candidate : {dir / ".." / "libexec" / "vellumax" / kHelperName, dir / kHelperName})
            if (IsExecutable(candidate))
                return candidate.lexically_normal().string();
    }
#ifdef VELLUMAX_BUILD_LIBEXEC_DIR
    const std::filesystem::path built = std::filesystem::path(VELLUMAX_BUILD_LIBEXEC_DIR) / kHelperName;
    if (IsExecutable(built))
        return built.string();
#endif
    return {};
}

#ifdef VELLUMAX_TEST_HOOKS
void JXRSetHelperPathForTesting(std::optional<std::string> path)
{
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gHelperOverride = std::move(path);
}

void JXRSetTimeoutForTesting(std::chrono::milliseconds timeout)
{
    gTimeoutMs = timeout.count();
}
#endif

std::optional<JXRDecodedImage> JXRParseReply(const uint8_t* reply, size_t length, uint64_t maxPixels)
{
    JXRReplyHeader header;
    if (reply == nullptr || length < sizeof header)
        return std::nullopt;
    std::memcpy(&header, reply, sizeof header);
    if (header.magic != kJXRReplyMagic || header.version != kJXRReplyVersion || header.width == 0 ||
        header.height == 0 || (header.channels != 1 && header.channels != 3 && header.channels != 4))
        return std::nullopt;
    const uint64_t pixels = static_cast<uint64_t>(header.width) * header.height; // both below 2^32: no overflow
    // The second bound keeps pixels * 4 + header within 64 bits, which also covers pixels *
    // channels below.
    if (pixels > maxPixels || pixels > (UINT64_MAX - sizeof header) / 4)
        return std::nullopt;
    const uint64_t sampleBytes = pixels * header.channels;
    // The samples must fill the reply exactly: a 2 x 3 image with 3 channels needs 18 bytes after
    // the header, no more and no less.
    if (sampleBytes != length - sizeof header)
        return std::nullopt;
    JXRDecodedImage image;
    image.width = header.width;
    image.height = header.height;
    image.channels = header.channels;
    image.xResolution = header.xResolution;
    image.yResolution = header.yResolution;
    image.samples.assign(reply + sizeof header, reply + length);
    return image;
}

JXRStatus JXRDecode(const uint8_t* bytes, size_t length, uint64_t maxPixels, JXRDecodedImage& result)
{
    Fd input(MakeMemfd("vellumax-jxr-input"));
    if (input.get() < 0)
        return JXRStatus::kNoTemporaryFile;
    if (PlatformWriteAll(input.get(), bytes, length) != PlatformIOResult::kDone)
        return JXRStatus::kShortWrite;
    // The write left the offset at the end. The child shares this open file through dup2, offset
    // included, so it is rewound to let the helper read from the first byte.
    if (lseek(input.get(), 0, SEEK_SET) != 0)
        return JXRStatus::kShortWrite;
    Fd reply(MakeMemfd("vellumax-jxr-reply"));
    if (reply.get() < 0)
        return JXRStatus::kNoTemporaryFile;

    const std::string helper = JXRHelperPath();
    if (helper.empty() || access(helper.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "JPEG XR decoder helper %s not found\n", kHelperName);
        return JXRStatus::kFailed;
    }

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return JXRStatus::kFailed;
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, reply.get(), kJXRReplyFd);
    // jxrlib prints to standard output ("Unrecognized WMPTag"); the helper's output is not ours to show.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Leaves the child only descriptors 0 to kJXRReplyFd, whatever else this process has open
    // without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, kJXRReplyFd + 1);

    const std::string limit = std::to_string(maxPixels);
    std::string arg0 = helper;
    std::string arg1 = limit;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // Nothing from this process's environment reaches the helper.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return JXRStatus::kFailed;

    // A helper that fails, crashes or is killed at the deadline leaves result unchanged.
    if (!WaitForHelper(pid, HelperTimeout()))
        return JXRStatus::kFailed;

    struct stat st {};
    if (fstat(reply.get(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(JXRReplyHeader)))
        return JXRStatus::kFailed;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Bounds the reply before mapping it: no valid reply exceeds the header plus four bytes per
    // allowed pixel. The first test keeps that sum from overflowing.
    if (maxPixels > (UINT64_MAX - sizeof(JXRReplyHeader)) / 4 || size > sizeof(JXRReplyHeader) + maxPixels * 4)
        return JXRStatus::kFailed;
    void* mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, reply.get(), 0);
    if (mapped == MAP_FAILED)
        return JXRStatus::kFailed;
    std::optional<JXRDecodedImage> image =
        JXRParseReply(static_cast<const uint8_t*>(mapped), static_cast<size_t>(size), maxPixels);
    // Unmapping here is possible because JXRParseReply copies the samples into its own vector.
    munmap(mapped, static_cast<size_t>(size));
    if (!image)
        return JXRStatus::kFailed;
    result = std::move(*image);
    return JXRStatus::kOK;
}
