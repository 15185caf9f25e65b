#pragma once

// Inflating what the platform's deflate writes, with zlib itself, for the tests that check its streams.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Inflates a zlib stream into `out`; false when it is not a whole one. With Z_SYNC_FLUSH, a flushed prefix
// of a stream counts as whole.
inline bool Inflate(const uint8_t* data, size_t length, std::vector<uint8_t>& out, int flushForPartial = Z_NO_FLUSH)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    out.clear();
    int result = Z_OK;
    uint8_t chunk[4096];
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, flushForPartial == Z_NO_FLUSH ? Z_NO_FLUSH : Z_SYNC_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0 && flushForPartial != Z_NO_FLUSH)
            result = Z_STREAM_END; // a flushed prefix: all there is so far
    }
    inflateEnd(&z);
    return result == Z_STREAM_END;
}
