#pragma once

// How the to-PDF jobs write their documents. Every file goes through a PlatformOutputFile: a temporary file
// beside the destination, moved onto it only when complete, so that a failed write or move leaves the
// destination as it was and nothing of ours behind.
//
// - A merged job writes onto the file the caller named: WritePDFDocument (an existing regular file is
//   replaced; a folder, or anything else that is not a regular file, is never touched).
// - A per-file job claims a new name in the output folder, "NAME.pdf" or "NAME n.pdf" (CreateUniqueFile: an
//   item that exists or appears meanwhile is never replaced), and the write replaces only that claim:
//   WriteUniquePDFDocument, or ClaimPDFOutput then WritePDFDocument / CopyFileToOutput, and
//   ReleasePDFOutput when nothing could be written.
// Each failure prints one line on standard error naming the file and the reason (never a password).

#include "pdfobjects/PdfAssembler.h"

#include <filesystem>

// Writes `document` onto `destination` with `options`. True when the file is in place.
bool WritePDFDocument(PdfAssembler* document, const std::filesystem::path& destination, const PdfWriteOptions& options);

// Claims `folder`/"NAME.pdf" (or "NAME n.pdf") for the input file `input` (NAME = its last component without
// the extension): an empty file is left there. The claimed path; empty when no name could be claimed.
std::filesystem::path ClaimPDFOutput(const std::filesystem::path& folder, const std::filesystem::path& input);

// Removes a claim that was not written (a file that is still empty).
void ReleasePDFOutput(const std::filesystem::path& claimed);

// Claims the per-file output for `input` in `folder` and writes `document` there; the claim is removed when
// the write fails. The written path in `written` (when given).
bool WriteUniquePDFDocument(PdfAssembler* document, const std::filesystem::path& folder,
    const std::filesystem::path& input, const PdfWriteOptions& options, std::filesystem::path* written = nullptr);

// Copies the bytes of the file `source` onto `destination` unchanged. True when the copy is in place.
bool CopyFileToOutput(const std::filesystem::path& source, const std::filesystem::path& destination);

// A new, empty file in the temporary folder, 0600, for a printout (the writers that replace it keep its mode).
// Empty when none can be had.
std::filesystem::path NewPrivateTemporaryPDF();
