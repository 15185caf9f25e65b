/*
 * Hands the PDF image code its byte and work limits. Each getter starts from its XLimits constant
 * and, with test hooks built in, takes a nonzero value stored in its atomic instead, so a stored 0
 * leaves the constant in force. The bytes-read counter keeps a running maximum that the take call
 * reads and clears at once.
 */
#include "engine/pdf/PdfLimits.h"

#include "TestHooks.h"
#include "XLimits.h"

#include <atomic>

namespace {

#ifdef VELLUMAX_TEST_HOOKS
std::atomic<uint64_t> g_StreamBytes{0};
std::atomic<uint64_t> g_ContentBytes{0};
std::atomic<uint64_t> g_PageWork{0};
std::atomic<uint64_t> g_PageImageBytes{0};
std::atomic<uint64_t> g_ImageBytesRead{0};
#endif

} // namespace

uint64_t PdfStreamByteLimit()
{
    uint64_t limit = XLimits::kMaxPdfStreamBytes;
    VELLUMAX_TEST_HOOK(if (const uint64_t lowered = g_StreamBytes.load()) limit = lowered);
    return limit;
}

uint64_t PdfContentByteLimit()
{
    uint64_t limit = XLimits::kMaxPdfContentBytes;
    VELLUMAX_TEST_HOOK(if (const uint64_t lowered = g_ContentBytes.load()) limit = lowered);
    return limit;
}

uint64_t PdfPageWorkLimit()
{
    uint64_t limit = XLimits::kPageWorkBudget;
    VELLUMAX_TEST_HOOK(if (const uint64_t lowered = g_PageWork.load()) limit = lowered);
    return limit;
}

uint64_t PdfPageImageByteLimit()
{
    uint64_t limit = XLimits::kMaxPdfPageImageBytes;
    VELLUMAX_TEST_HOOK(if (const uint64_t lowered = g_PageImageBytes.load()) limit = lowered);
    return limit;
}

#ifdef VELLUMAX_TEST_HOOKS
void SetPdfPageImageLimitForTesting(uint64_t bytes)
{
    g_PageImageBytes.store(bytes);
}

uint64_t TakePdfImageBytesReadForTesting()
{
    return g_ImageBytesRead.exchange(0);
}

void NotePdfImageBytesReadForTesting(uint64_t bytes)
{
    uint64_t seen = g_ImageBytesRead.load();
    // A failed exchange reloads `seen` and the loop retries until the stored value is at least
    // `bytes`: with 100 stored, noting 80 changes nothing and noting 150 stores 150.
    while (bytes > seen && !g_ImageBytesRead.compare_exchange_weak(seen, bytes)) {}
}

void SetPdfLimitsForTesting(uint64_t streamBytes, uint64_t contentBytes, uint64_t pageWork)
{
    g_StreamBytes.store(streamBytes);
    g_ContentBytes.store(contentBytes);
    g_PageWork.store(pageWork);
}
#endif
