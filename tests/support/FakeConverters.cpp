/*
 * Records each converter call under the mutex, then answers from the row keyed by the document's
 * file name. A row can make the call wait on a latch, alter the settings, throw, or write a small
 * output file. ConvertXPSDocument remembers which document owns each destination path, so a later
 * ConvertPDFToImage on that temporary PDF finds the same row and takes its imagesOk answer. Tests
 * read copies of the recorded calls through the getters, and WaitForEntered blocks on the
 * condition variable that each new call signals.
 */
#include "FakeConverters.h"

#include "PlatformOutputFile.h"
#include "XError.h"
#include "XProgressInfo.h"

#include <unistd.h>

#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Commits with Replace only when the single write took every byte; a failed open or a short write
// returns false without committing.
bool WriteOutput(const fs::path& path, const std::string& bytes)
{
    PlatformOutputFile output(path);
    if (!output.IsOpen() || write(output.Fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    return output.Commit(PlatformOutputFile::Replace);
}

} // namespace

bool FakeConverters::ConvertXPSDocument(VellumaxConversionSettings* settings)
{
    // The row key is the source's file name alone, so documents with the same name in different
    // folders share one row.
    const std::string name = settings->sourceURL.filename().string();
    Result result;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_XPSCalls.push_back(*settings);
        // -1 stands for a call made without a progress record.
        m_CancelAtEntry.push_back(settings->progress != nullptr ? settings->progress->cancel.load() : -1);
        ++m_Entered;
        // Wakes WaitForEntered now that the count has risen.
        m_Changed.notify_all();
        const auto found = results.find(name);
        if (found != results.end()) {
            result = found->second;
        }
    }
    // The gate is waited on outside the lock, so other calls can still be recorded and tests can
    // read the counters while this call is held.
    if (result.gate != nullptr) {
        result.gate->wait();
    }
    if (result.alter) {
        result.alter(settings);
    }
    // Throwing comes after alter, so the caller already holds the altered settings when the error
    // propagates.
    if (result.throwCode != 0) {
        throw XError(result.throwCode);
    }
    if (result.throwBadAlloc) {
        throw std::bad_alloc();
    }
    settings->failedPageCount = result.failedPageCount;
    // A partly failed call still writes its output: failedPageCount above 0 with ok false writes
    // the file yet returns false.
    if (result.ok || result.failedPageCount > 0) {
        const int32_t kind = settings->outputKind;
        bool written = true;
        // Kinds 4 to 8 treat the destination as a folder and get one page image named from the
        // source's stem, e.g. a.xps gives a_Page1_1.png; kinds 0, 2 and 3 write the destination
        // file itself; any other kind writes nothing and counts as written.
        if (kind >= 4 && kind <= 8) {
            written =
                WriteOutput(settings->destinationURL / (settings->sourceURL.stem().string() + "_Page1_1.png"), "image");
        } else if (kind == 0 || kind == 2 || kind == 3) {
            written = WriteOutput(settings->destinationURL, "output of " + name);
        }
        if (!written) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Remembers that this destination came from `name`, so the image step on it answers from
        // the same row.
        m_TemporaryOwner[settings->destinationURL.string()] = name;
    }
    return result.ok;
}

bool FakeConverters::ConvertPDFToImage(ImageConversion* record)
{
    Result result;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ImageCalls.push_back(*record);
        const auto owner = m_TemporaryOwner.find(record->sourceURL.string());
        if (owner != m_TemporaryOwner.end()) {
            const auto found = results.find(owner->second);
            if (found != results.end()) {
                result = found->second;
            }
        }
    }
    std::error_code error;
    // A missing source fails before any progress callback or output.
    if (!fs::is_regular_file(record->sourceURL, error)) {
        return false;
    }
    if (record->progress.onPage) {
        // The page reported is the start page when numbering from it, otherwise 1.
        record->progress.onPage(record->numberFromStartPage ? record->options.startPage : 1);
    }
    if (!result.imagesOk) {
        return false;
    }
    // Without a base name the file is page_1.png in the destination folder.
    return WriteOutput(record->destinationURL / (record->baseName.value_or("page") + "_1.png"), "image");
}

std::vector<VellumaxConversionSettings> FakeConverters::xpsCalls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_XPSCalls;
}

std::vector<ImageConversion> FakeConverters::imageCalls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ImageCalls;
}

size_t FakeConverters::entered() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entered;
}

void FakeConverters::WaitForEntered(size_t n) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [&] { return m_Entered >= n; });
}

std::vector<int32_t> FakeConverters::cancelAtEntry() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CancelAtEntry;
}
