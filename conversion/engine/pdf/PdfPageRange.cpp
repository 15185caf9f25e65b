/*
 * Clamps a requested page range to a document's page count.
 */
#include "engine/pdf/PdfPageRange.h"

#include <algorithm>

PdfPageRange ResolvePDFPageRange(int32_t kind, int64_t startPage, int64_t* endPage, int64_t count)
{
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
    // A negative start becomes a huge unsigned value, so it fails the count tests and falls back
    // to 1.
    const uint64_t start = static_cast<uint64_t>(startPage);
    PdfPageRange range;
    if (kind == 2) {
        uint64_t first = (start >= 1 && start <= n) ? start : 1;
        if (static_cast<uint64_t>(*endPage) < 1)
            *endPage = 1;
        const uint64_t last = std::min(static_cast<uint64_t>(*endPage), n);
        // Keeps first no greater than last: start 4, end 2, count 10 gives 2..2.
        first = std::min(first, last);
        range.first = static_cast<int64_t>(first);
        range.last = static_cast<int64_t>(last);
    } else if (kind == 1) {
        range.first = range.last = start <= n ? startPage : 1;
    } else {
        range.first = 1;
        range.last = static_cast<int64_t>(n);
    }
    return range;
}
