/*
 * Runs a one-thread HTTP server on a kernel-chosen loopback port. The constructor binds and
 * listens, then starts Serve, which handles one connection at a time. For each one it reads the
 * request head, records its target under the mutex, calls the handler on the server thread and
 * sends the reply. The destructor writes a byte into the wake pipe to end Serve's poll and joins
 * the thread. Only then does it close the held connections, which until then only the server
 * thread touches.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Reads until the end of the request head, giving up after two seconds of silence.
std::string ReadRequestHead(int fd)
{
    std::string head;
    char buffer[4096];
    // Stops at the blank line ending the head, at 64 KiB, or after a read error or end of stream,
    // whichever comes first.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

void WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; any error ends
        // the write silently.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : m_Handler(std::move(handler))
{
    m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into m_Port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_Listen < 0 || bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_Listen, 16) != 0 || getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_WakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    const char wake = 1;
    (void)!write(m_WakePipe[1], &wake, 1);
    m_Thread.join();
    for (int fd : m_Held)
        close(fd);
    close(m_Listen);
    close(m_WakePipe[0]);
    close(m_WakePipe[1]);
}

std::string LoopbackHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_Port) + path;
}

std::vector<std::string> LoopbackHttpServer::Targets() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Targets;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Ok(const std::string& body, const std::string& contentType)
{
    return {"HTTP/1.0 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body,
        false};
}

LoopbackHttpServer::Reply LoopbackHttpServer::Redirect(const std::string& location)
{
    return {
        "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false};
}

void LoopbackHttpServer::Serve()
{
    for (;;) {
        pollfd fds[2] = {{m_Listen, POLLIN, 0}, {m_WakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // A wake byte ends the loop before any pending connection is accepted.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const std::string head = ReadRequestHead(client);
        std::string target;
        // The target is the text between the first two spaces: "GET /a?b=1 HTTP/1.0" gives
        // "/a?b=1"; a head with no space records an empty target.
        const size_t firstSpace = head.find(' ');
        if (firstSpace != std::string::npos) {
            const size_t secondSpace = head.find(' ', firstSpace + 1);
            target = head.substr(
                firstSpace + 1, secondSpace == std::string::npos ? std::string::npos : secondSpace - firstSpace - 1);
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Targets.push_back(target);
        }
        const Reply reply = m_Handler(target);
        if (reply.silent) {
            m_Held.push_back(client);
            continue;
        }
        WriteAll(client, reply.raw);
        // Shutting down the write side before close sends the end of stream right after the reply.
        shutdown(client, SHUT_WR);
        close(client);
    }
}
