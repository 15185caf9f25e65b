/*
 * Writes assembled PDF documents and copied files through PlatformOutputFile, whose output reaches
 * the destination only on Commit. For per-file output, ClaimPDFOutput reserves a unique "NAME.pdf"
 * in the folder, WritePDFDocument then replaces that empty claim, and ReleasePDFOutput removes the
 * claim again when the write fails. CopyFileToOutput streams a regular file into a destination,
 * and NewPrivateTemporaryPDF only hands out a path. Every failure adds one EngineReport line
 * naming the file and the reason.
 */
#include "engine/topdf/PdfOutput.h"

#include "engine/EngineReport.h"

#include "KVLUtil.h"
#include "PlatformIO.h"
#include "PlatformOutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void Report(const std::filesystem::path& file, const std::string& reason)
{
    EngineReport(file, "the PDF file cannot be written: " + reason);
}

} // namespace

bool WritePDFDocument(PdfAssembler* document, const std::filesystem::path& destination, const PdfWriteOptions& options)
{
    // A null document or an empty destination is refused before any file is opened, so nothing is
    // created.
    if (!document || destination.empty()) {
        Report(destination, "no document or destination");
        return false;
    }
    PlatformOutputFile output(destination);
    if (!output.IsOpen()) {
        Report(destination, output.ErrorText());
        return false;
    }
    std::string error;
    // On a failed write the assembler's error text is reported and Commit is never called, so the
    // destination keeps what it had.
    if (!document->Write(&output, options, &error)) {
        Report(destination, error);
        return false;
    }
    if (!output.Commit(PlatformOutputFile::Replace)) {
        Report(destination, output.ErrorText());
        return false;
    }
    return true;
}

std::filesystem::path ClaimPDFOutput(const std::filesystem::path& folder, const std::filesystem::path& input)
{
    // The input's extension is dropped from the name: "scan.tiff" gives "scan", and the claim is
    // made as "scan" plus "pdf".
    std::string name = input.filename().string();
    const std::string extension = input.extension().string();
    if (!extension.empty() && extension.size() < name.size())
        name.resize(name.size() - extension.size());
    KVLUniqueFile claim = CreateUniqueFile(folder, name, "pdf");
    if (!claim.isOpen()) {
        Report(folder / (name + ".pdf"), std::strerror(claim.error()));
        return {};
    }
    std::filesystem::path path = claim.path();
    // When the claimed file cannot be closed it is removed, so no empty reservation is left in the
    // folder.
    if (claim.Close() != 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        Report(path, "the claimed name could not be closed");
        return {};
    }
    return path;
}

void ReleasePDFOutput(const std::filesystem::path& claimed)
{
    struct stat info {};
    // Only an empty regular file, not a link, is unlinked, so a path that already holds bytes or
    // is something else stays in place.
    if (claimed.empty() || lstat(claimed.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0)
        return;
    unlink(claimed.c_str());
}

bool WriteUniquePDFDocument(PdfAssembler* document, const std::filesystem::path& folder,
    const std::filesystem::path& input, const PdfWriteOptions& options, std::filesystem::path* written)
{
    const std::filesystem::path claimed = ClaimPDFOutput(folder, input);
    if (claimed.empty())
        return false;
    // The Replace commit writes over the empty claimed file; if the write fails, the claim is
    // released.
    if (!WritePDFDocument(document, claimed, options)) {
        ReleasePDFOutput(claimed);
        return false;
    }
    if (written)
        *written = claimed;
    return true;
}

bool CopyFileToOutput(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Report(destination, std::string("the file to copy cannot be read: ") + std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        Report(destination, "the file to copy is not a regular file");
        return false;
    }
    PlatformOutputFile output(destination);
    if (!output.IsOpen()) {
        close(in);
        Report(destination, output.ErrorText());
        return false;
    }
    // The copy runs in 64 KiB reads until a read returns 0 at end of file; a read error or an
    // incomplete write stops it.
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    std::string reason;
    for (;;) {
        const ssize_t got = PlatformReadSome(in, buffer.data(), buffer.size());
        if (got < 0) {
            ok = false;
            reason = std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        const PlatformIOResult put = PlatformWriteAll(output.Fd(), buffer.data(), static_cast<size_t>(got));
        if (put != PlatformIOResult::kDone) {
            ok = false;
            // Results other than kFailed have no errno to show, so they are reported as "nothing
            // written".
            reason = put == PlatformIOResult::kFailed ? std::strerror(errno) : "nothing written";
            break;
        }
    }
    // The input is closed on every path, and a failed copy is never committed.
    close(in);
    if (!ok) {
        Report(destination, reason);
        return false;
    }
    if (!output.Commit(PlatformOutputFile::Replace)) {
        Report(destination, output.ErrorText());
        return false;
    }
    return true;
}

std::filesystem::path NewPrivateTemporaryPDF()
{
    std::filesystem::path path;
    // The descriptor is closed at once: the caller gets only the path, and the file stays on disk.
    const int fd = CreatePrivateTemporaryFile(".pdf", &path);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}
