/*
 * Packs named parts into a zip archive built in memory and returns its bytes; libzip is looked up
 * at run time on first use and kept in one static table. PlatformZipPack creates an empty memory
 * source, opens an archive over it, and adds each part as a buffer source over the caller's bytes.
 * Closing the archive is when libzip reads those buffers and writes the archive into the memory
 * source; ReadSource then copies that source into a string. Every failure goes to standard error
 * with libzip's text and gives std::nullopt.
 */
#include "PlatformZipWriter.h"

#include "PlatformLibrary.h"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace {

// libzip (and the crypto library it brings) loaded on first use, so that a process that packs no document
// does not load and map them at start-up. The types are libzip's own.
struct LibZip {
    decltype(&zip_close) close;
    decltype(&zip_discard) discard;
    decltype(&zip_error_fini) errorFini;
    decltype(&zip_error_init) errorInit;
    decltype(&zip_error_strerror) errorStrerror;
    decltype(&zip_file_add) fileAdd;
    decltype(&zip_get_error) getError;
    decltype(&zip_open_from_source) openFromSource;
    decltype(&zip_set_file_compression) setFileCompression;
    decltype(&zip_source_buffer) sourceBuffer;
    decltype(&zip_source_buffer_create) sourceBufferCreate;
    decltype(&zip_source_close) sourceClose;
    decltype(&zip_source_error) sourceError;
    decltype(&zip_source_free) sourceFree;
    decltype(&zip_source_keep) sourceKeep;
    decltype(&zip_source_open) sourceOpen;
    decltype(&zip_source_read) sourceRead;
    decltype(&zip_source_stat) sourceStat;
    decltype(&zip_stat_init) statInit;
};

const LibZip* LoadLibZip()
{
    static LibZip zip;
    PlatformFunctionFinder finder(PlatformOpenLibrary(VELLUMAX_LIBZIP_SONAME));
    finder.Find("zip_close", zip.close);
    finder.Find("zip_discard", zip.discard);
    finder.Find("zip_error_fini", zip.errorFini);
    finder.Find("zip_error_init", zip.errorInit);
    finder.Find("zip_error_strerror", zip.errorStrerror);
    finder.Find("zip_file_add", zip.fileAdd);
    finder.Find("zip_get_error", zip.getError);
    finder.Find("zip_open_from_source", zip.openFromSource);
    finder.Find("zip_set_file_compression", zip.setFileCompression);
    finder.Find("zip_source_buffer", zip.sourceBuffer);
    finder.Find("zip_source_buffer_create", zip.sourceBufferCreate);
    finder.Find("zip_source_close", zip.sourceClose);
    finder.Find("zip_source_error", zip.sourceError);
    finder.Find("zip_source_free", zip.sourceFree);
    finder.Find("zip_source_keep", zip.sourceKeep);
    finder.Find("zip_source_open", zip.sourceOpen);
    finder.Find("zip_source_read", zip.sourceRead);
    finder.Find("zip_source_stat", zip.sourceStat);
    finder.Find("zip_stat_init", zip.statInit);
    if (!finder.Loaded("documents cannot be packed: libzip not found\n"))
        return nullptr;
    return &zip; // the library stays loaded for the life of the process
}

// The loaded functions, or null when libzip cannot be loaded (said once).
const LibZip* GetLibZip()
{
    static const LibZip* const loaded = LoadLibZip();
    return loaded;
}

// Deleter for SourceHolder; it drops one reference to the source.
struct SourceFree {
    void operator()(zip_source_t* source) const { GetLibZip()->sourceFree(source); }
};
using SourceHolder = std::unique_ptr<zip_source_t, SourceFree>;

// Assumes the library is loaded; every caller has already used it.
void Report(const char* what, zip_error_t* error)
{
    const LibZip& zip = *GetLibZip();
    std::fprintf(stderr, "cannot pack the document: %s (%s)\n", what, zip.errorStrerror(error));
}

// Everything `source` holds once the archive is closed.
std::optional<std::string> ReadSource(zip_source_t* source)
{
    const LibZip& zip = *GetLibZip();
    zip_stat_t stat;
    zip.statInit(&stat);
    if (zip.sourceOpen(source) < 0) {
        Report("the archive cannot be read back", zip.sourceError(source));
        return std::nullopt;
    }
    std::string bytes;
    // The size only sizes the reservation. The loop reads until sourceRead returns 0, whatever the
    // stat said.
    if (zip.sourceStat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0)
        bytes.reserve(static_cast<size_t>(stat.size));
    // A 200 KiB archive takes three full reads, a fourth of 8 KiB, and a fifth that returns 0.
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip.sourceRead(source, buffer, sizeof buffer);
        if (got < 0) {
            Report("the archive cannot be read back", zip.sourceError(source));
            zip.sourceClose(source);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    zip.sourceClose(source);
    return bytes;
}

} // namespace

std::optional<std::string> PlatformZipPack(const std::vector<PlatformZipPart>& parts)
{
    // An empty list gives std::nullopt, not an empty archive.
    if (parts.empty())
        return std::nullopt;
    const LibZip* const loaded = GetLibZip();
    if (!loaded)
        return std::nullopt; // said when it was looked for
    const LibZip& zip = *loaded;
    zip_error_t error;
    zip.errorInit(&error);
    // The archive is written into this memory source; kept past zip_close so that its bytes can be read.
    SourceHolder memory(zip.sourceBufferCreate(nullptr, 0, 0, &error));
    if (!memory) {
        Report("no memory source", &error);
        zip.errorFini(&error);
        return std::nullopt;
    }
    // A second reference: the archive takes the first and releases it when closed or discarded,
    // while this one keeps the bytes readable for ReadSource until SourceHolder drops it.
    zip.sourceKeep(memory.get());
    zip_t* archive = zip.openFromSource(memory.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        Report("the archive cannot be made", &error);
        zip.errorFini(&error);
        zip.sourceFree(memory.get()); // the reference zip_source_keep added
        return std::nullopt;
    }
    zip.errorFini(&error);
    bool ok = true;
    for (const PlatformZipPart& part : parts) {
        // libzip takes the name as a C string, so an empty name or one holding a NUL fails the
        // whole pack instead of dropping that part.
        if (part.name.empty() || part.name.find('\0') != std::string::npos) {
            std::fprintf(stderr, "cannot pack the document: a part has no usable name\n");
            ok = false;
            break;
        }
        // The part's bytes stay with the caller until zip_close has read them.
        zip_source_t* data = zip.sourceBuffer(archive, part.bytes.data(), part.bytes.size(), 0);
        if (!data) {
            Report("a part cannot be added", zip.getError(archive));
            ok = false;
            break;
        }
        const zip_int64_t index = zip.fileAdd(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add failed, so the archive did not take the source, and it is freed here.
            zip.sourceFree(data);
            Report("a part cannot be added", zip.getError(archive));
            ok = false;
            break;
        }
        // Compression level 0 leaves the level to libzip's default for the chosen method.
        if (zip.setFileCompression(
                archive, static_cast<zip_uint64_t>(index), part.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            Report("a part's compression cannot be set", zip.getError(archive));
            ok = false;
            break;
        }
    }
    // A successful close writes the archive into the memory source and frees `archive`; after a
    // failed close the archive still exists and is discarded below.
    if (ok && zip.close(archive) != 0) {
        Report("the archive cannot be written", zip.getError(archive));
        ok = false;
    }
    if (!ok) {
        // Nothing is written; the memory source is released by SourceHolder on return.
        zip.discard(archive);
        return std::nullopt;
    }
    // The archive is closed, so the memory source now holds the finished zip.
    return ReadSource(memory.get());
}
