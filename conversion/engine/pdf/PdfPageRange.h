#pragma once

#include <cstdint>

// The page range of the engine's PDF jobs (PDF pages to images, PDF image extraction), on a document of
// `count` pages, 1-based and inclusive, compared as unsigned numbers (a negative page is a huge one):
// - kind 2: first = start when 1 <= start <= count, else 1; an end of 0 becomes 1 and is written back;
//   last = min(end, count); first = min(first, last);
// - kind 1: first = last = start when start <= count, else 1;
// - any other kind: every page, 1..count.
// The XPS drivers' ResolvePageRange is another rule.
struct PdfPageRange {
    int64_t first = 1;
    int64_t last = 0;
};

PdfPageRange ResolvePDFPageRange(int32_t kind, int64_t startPage, int64_t* endPage, int64_t count);
