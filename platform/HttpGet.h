#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

// One HTTP(S) GET over libcurl, for the store lookup. Only http and https are spoken; redirects are followed to
// https only; certificates are checked. The caller gives every limit: the largest body it takes, the time the
// whole transfer may last, and a flag that aborts a running transfer (checked about once a second and on every
// received block). Never throws.
struct HttpGetResult {
    enum class Status {
        Ok, // the server answered; `httpCode` and `body` are set
        Failed, // no answer: bad URL, refused protocol, connection or TLS failure
        TooLarge, // the body passed the byte limit; `body` is empty
        TimedOut, // the time limit passed
        Aborted, // the abort flag was set
    };
    Status status = Status::Failed;
    long httpCode = 0;
    std::string body;
};

HttpGetResult HttpGet(const std::string& url, std::size_t byteLimit, std::chrono::milliseconds timeout,
    const std::atomic<bool>* abort = nullptr);

// libcurl's process-wide set-up; call once from main before any thread starts. False when it failed (every
// HttpGet then fails as well).
bool PlatformHttpInit();
