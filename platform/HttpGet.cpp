/*
 * Runs one bounded HTTP GET through a libcurl easy handle. HttpGet fills a Transfer that both
 * callbacks share: WriteBody appends each received block to its body under the byte limit, and
 * Progress polls the abort flag between blocks. Either callback stops the transfer through its
 * return value. Once curl_easy_perform returns, HttpGet ranks the outcome in this order: too
 * large, aborted, timed out, then any other curl failure, which keeps the default Failed status.
 */
#include "HttpGet.h"

#include <curl/curl.h>

#include <memory>

namespace {

// State shared by the two callbacks for one transfer; it lives on HttpGet's stack only for the
// length of curl_easy_perform.
struct Transfer {
    std::string body;
    std::size_t byteLimit = 0;
    bool tooLarge = false;
    const std::atomic<bool>* abort = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Returning fewer bytes than were handed in makes libcurl end the transfer with a write error.
    if (transfer->abort && transfer->abort->load())
        return 0;
    // body.size() never passes byteLimit, because bytes are appended only after this check, so the
    // subtraction cannot wrap; with a limit of 100 and 60 bytes held, a block of 41 is refused.
    if (bytes > transfer->byteLimit - transfer->body.size()) {
        // The whole answer is refused: a partial body would be a different answer.
        transfer->tooLarge = true;
        transfer->body.clear();
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A nonzero return makes libcurl abort the transfer; libcurl also calls this while no data
// arrives, so a stalled download still sees the flag.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->abort && transfer->abort->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

bool PlatformHttpInit()
{
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

HttpGetResult HttpGet(
    const std::string& url, std::size_t byteLimit, std::chrono::milliseconds timeout, const std::atomic<bool>* abort)
{
    HttpGetResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return result;
    Transfer transfer;
    transfer.byteLimit = byteLimit;
    transfer.abort = abort;
    CURL* h = curl.get();
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A timeout of zero leaves libcurl with no time limit at all.
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    if (!ok)
        return result;
    const CURLcode code = curl_easy_perform(h);
    // Checked before the curl code, which here is only a generic write error.
    if (transfer.tooLarge) {
        result.status = HttpGetResult::Status::TooLarge;
        return result;
    }
    // A flag set after a complete transfer still reports Aborted, and the body is dropped.
    if (abort && abort->load()) {
        result.status = HttpGetResult::Status::Aborted;
        return result;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        result.status = HttpGetResult::Status::TimedOut;
        return result;
    }
    if (code != CURLE_OK)
        return result;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.httpCode);
    result.status = HttpGetResult::Status::Ok;
    result.body = std::move(transfer.body);
    return result;
}
