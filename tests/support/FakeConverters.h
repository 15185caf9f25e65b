#pragma once

#include "core/Converters.h"

#include "engine/images/ImageConversion.h"
#include "xps/VellumaxConversionSettings.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Converters for run tests: each document (by its file name) answers as its row says, after an optional
// gate; every call's settings are recorded as the converter received them. A successful (or partly failed)
// call writes a small output where the settings point: a file for PDF and text, a file inside the folder
// for extraction.
class FakeConverters final : public Converters {
public:
    struct Result {
        bool ok = true;
        int64_t failedPageCount = 0;
        int throwCode = 0; // an XError with this code
        bool throwBadAlloc = false;
        std::latch* gate = nullptr; // waited on before answering
        std::function<void(VellumaxConversionSettings*)> alter; // e.g. rewrites the range
        bool imagesOk = true; // the image step's answer
    };

    bool ConvertXPSDocument(VellumaxConversionSettings* settings) override;
    bool ConvertPDFToImage(ImageConversion* record) override;

    // Rows by file name; a document without a row succeeds.
    std::map<std::string, Result> results;

    std::vector<VellumaxConversionSettings> xpsCalls() const;
    std::vector<int32_t> cancelAtEntry() const; // the progress record's cancel field as each call began
    std::vector<ImageConversion> imageCalls() const; // the image records as the image step got them
    size_t entered() const; // calls that have started
    // Blocks until `n` calls have started.
    void WaitForEntered(size_t n) const;

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::vector<VellumaxConversionSettings> m_XPSCalls;
    std::vector<int32_t> m_CancelAtEntry;
    std::vector<ImageConversion> m_ImageCalls;
    size_t m_Entered = 0;
    std::map<std::string, std::string> m_TemporaryOwner; // temporary PDF -> document name
};
