#pragma once

// The limits the PDF image code reads through: the longest stream read whole (profile, function, colour table,
// image data a codec decodes), the longest decoded page content scanned for inline images, and the work one
// page's walk or one image's tint may spend. They are XLimits' values; tests may lower them.

#include <cstdint>

uint64_t PdfStreamByteLimit();
uint64_t PdfContentByteLimit();
uint64_t PdfPageWorkLimit();

#ifdef VELLUMAX_TEST_HOOKS
// Lowers the three limits (a 0 keeps that one's XLimits value); all three 0 switch the hook off.
void SetPdfLimitsForTesting(uint64_t streamBytes, uint64_t contentBytes, uint64_t pageWork);
#endif
