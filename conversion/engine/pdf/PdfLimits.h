#pragma once

// The limits the PDF image code reads through: the longest stream read whole (profile, function, colour table,
// image data a codec decodes), the longest decoded page content scanned for inline images, the work one
// page's walk or one image's tint may spend, and the bytes one page's images may decode to. They are XLimits'
// values; tests may lower them.

#include <cstdint>

uint64_t PdfStreamByteLimit();
uint64_t PdfContentByteLimit();
uint64_t PdfPageWorkLimit();
uint64_t PdfPageImageByteLimit();

#ifdef VELLUMAX_TEST_HOOKS
// Lowers the three limits (a 0 keeps that one's XLimits value); all three 0 switch the hook off.
void SetPdfLimitsForTesting(uint64_t streamBytes, uint64_t contentBytes, uint64_t pageWork);
// Lowers the page image limit (0 switches the hook off).
void SetPdfPageImageLimitForTesting(uint64_t bytes);
// The most bytes one image's decode chain handed back since the last call (which resets it): what the stream
// reader and the codecs produced for the image's samples.
uint64_t TakePdfImageBytesReadForTesting();
void NotePdfImageBytesReadForTesting(uint64_t bytes);
#endif
