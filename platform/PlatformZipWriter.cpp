#include "PlatformZipWriter.h"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace {

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourceHolder = std::unique_ptr<zip_source_t, SourceFree>;

void Report(const char* what, zip_error_t* error)
{
    std::fprintf(stderr, "cannot pack the document: %s (%s)\n", what, zip_error_strerror(error));
}

// Everything `source` holds once the archive is closed.
std::optional<std::string> ReadSource(zip_source_t* source)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(source) < 0) {
        Report("the archive cannot be read back", zip_source_error(source));
        return std::nullopt;
    }
    std::string bytes;
    if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0)
        bytes.reserve(static_cast<size_t>(stat.size));
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_source_read(source, buffer, sizeof buffer);
        if (got < 0) {
            Report("the archive cannot be read back", zip_source_error(source));
            zip_source_close(source);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    zip_source_close(source);
    return bytes;
}

} // namespace

std::optional<std::string> PlatformZipPack(const std::vector<PlatformZipPart>& parts)
{
    if (parts.empty())
        return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into this memory source; kept past zip_close so that its bytes can be read.
    SourceHolder memory(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!memory) {
        Report("no memory source", &error);
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_source_keep(memory.get());
    zip_t* archive = zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        Report("the archive cannot be made", &error);
        zip_error_fini(&error);
        zip_source_free(memory.get()); // the reference zip_source_keep added
        return std::nullopt;
    }
    zip_error_fini(&error);
    bool ok = true;
    for (const PlatformZipPart& part : parts) {
        if (part.name.empty() || part.name.find('\0') != std::string::npos) {
            std::fprintf(stderr, "cannot pack the document: a part has no usable name\n");
            ok = false;
            break;
        }
        // The part's bytes stay with the caller until zip_close has read them.
        zip_source_t* data = zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0);
        if (!data) {
            Report("a part cannot be added", zip_get_error(archive));
            ok = false;
            break;
        }
        const zip_int64_t index = zip_file_add(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            Report("a part cannot be added", zip_get_error(archive));
            ok = false;
            break;
        }
        if (zip_set_file_compression(
                archive, static_cast<zip_uint64_t>(index), part.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            Report("a part's compression cannot be set", zip_get_error(archive));
            ok = false;
            break;
        }
    }
    if (ok && zip_close(archive) != 0) {
        Report("the archive cannot be written", zip_get_error(archive));
        ok = false;
    }
    if (!ok) {
        zip_discard(archive);
        return std::nullopt;
    }
    return ReadSource(memory.get());
}
