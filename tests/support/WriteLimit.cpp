/*
 * Runs work in a forked child under a file-size limit. LimitWrites ignores SIGXFSZ and sets
 * RLIMIT_FSIZE in the child, and WaitFor turns the child's end into an exit code or -1.
 * RunCommandWithWriteLimit resolves the program before forking, sends the child's standard output
 * and error through two pipes, and drains both until each closes before collecting the status.
 */
#include "WriteLimit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// Called in the child between fork and exec or the body: async-signal-safe calls only.
bool LimitWrites(uint64_t limitBytes)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // SIGXFSZ is ignored before the limit is set, so an oversized write returns an error rather
    // than killing the child.
    if (sigaction(SIGXFSZ, &ignore, nullptr) != 0)
        return false;
    // The soft and hard limits are both set to the same value.
    rlimit limit{limitBytes, limitBytes};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    // Waiting is retried when interrupted by a signal; any other error gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// argv[0] as a path: itself when it holds a slash, else the first executable of that name in PATH.
std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin and /bin.
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry stands for the current directory.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // When nothing is found, the bare name is returned, and execv on it then fails with exit code
    // 127.
    return name;
}

} // namespace

int RunWithWriteLimit(uint64_t limitBytes, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Exit codes 125, 126 and 127 tell failed setup apart from a failed exec.
        if (!LimitWrites(limitBytes))
            _exit(125);
        const int result = body();
        // _exit skips atexit handlers and static destructors in the child's copy of the process;
        // only the low 8 bits of the result survive.
        _exit(result & 0xFF);
    }
    return WaitFor(pid);
}

CommandResult RunCommandWithWriteLimit(uint64_t limitBytes, const std::vector<std::string>& argv)
{
    CommandResult result;
    if (argv.empty())
        return result;
    // Path lookup and argument building happen before fork, so the child only calls dup2,
    // sigaction, setrlimit and execv.
    const std::string program = FindProgram(argv[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program, while the dup2 copies on 1 and 2
    // do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0 || !LimitWrites(limitBytes))
            _exit(126);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    // The parent closes its write ends so that reads see end of file once the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // Polling both pipes stops a child that fills one pipe from blocking while the parent waits on
    // the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    // The child is reaped only after both pipes have closed.
    result.status = WaitFor(pid);
    return result;
}
