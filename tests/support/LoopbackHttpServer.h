#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.0 server on 127.0.0.1 for tests that must not touch the network. Each connection's request
// line is recorded and answered with the raw reply the handler gives, then closed; a reply marked `silent`
// answers nothing and keeps the connection open until the server stops (a server that never answers).
class LoopbackHttpServer {
public:
    struct Reply {
        std::string raw; // status line, headers and body exactly as sent
        bool silent = false;
    };
    using Handler = std::function<Reply(const std::string& target)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
    std::string Url(const std::string& path) const;
    // The request targets received so far ("/lookup?country=DE&bundleId=...").
    std::vector<std::string> Targets() const;

    // A 200 reply carrying `body`.
    static Reply Ok(const std::string& body, const std::string& contentType = "application/json");
    // A 302 reply pointing at `location`.
    static Reply Redirect(const std::string& location);

private:
    void Serve();

    Handler m_Handler;
    int m_Listen = -1;
    int m_Port = 0;
    int m_WakePipe[2] = {-1, -1};
    std::vector<int> m_Held;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Targets;
    std::thread m_Thread;
};
