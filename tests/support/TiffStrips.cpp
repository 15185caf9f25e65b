/*
 * Builds test inputs for stream decoders. WriteTiffStrip round-trips an image through libtiff in a
 * temporary file and returns both the stored strip bytes and libtiff's decoding of them. The free
 * encoders build PNG-filtered rows, TIFF horizontal differences, LZW, PackBits and zlib streams
 * directly. RowBytes fixes the packed row size that WriteTiffStrip, RandomBilevel and
 * EncodeTIFFDifferences all share. EncodeLZW writes its variable-width codes through BitWriter,
 * which packs bits most significant first into a growing byte vector. Failures in libtiff or zlib
 * show up as gtest expectation failures, not exceptions.
 */
#include "TiffStrips.h"

#include <cstring>
#include <map>
#include <random>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include "TempDir.h"

namespace TiffStrips {

uint32_t RowBytes(uint32_t width, uint16_t bitsPerSample, uint16_t samplesPerPixel)
{
    // Widens to 64 bits before multiplying so a large width times bits and samples cannot wrap,
    // then rounds up to whole bytes: width 10 at 1 bit and 1 sample gives (10 + 7) / 8 = 2 bytes.
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * bitsPerSample * samplesPerPixel + 7) / 8);
}

Strip WriteTiffStrip(const Options& o, const std::vector<uint8_t>& image)
{
    Strip strip;
    TempDir dir;
    const std::string path = (dir / "strip.tif").string();
    const uint32_t rowBytes = RowBytes(o.width, o.bitsPerSample, o.samplesPerPixel);
    // The image must hold exactly `height` packed rows; on a mismatch the test fails and an empty
    // Strip is returned before libtiff is touched.
    EXPECT_EQ(image.size(), static_cast<size_t>(rowBytes) * o.height);
    if (image.size() != static_cast<size_t>(rowBytes) * o.height) {
        return strip;
    }

    // libtiff's mode letter after "w" picks the file's byte order: "b" for big-endian, "l" for
    // little-endian.
    TIFF* out = TIFFOpen(path.c_str(), o.bigEndian ? "wb" : "wl");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) {
        return strip;
    }
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, o.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, o.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, o.samplesPerPixel);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, o.photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, o.compression);
    // Putting every row in one strip keeps the whole image in strip 0, the only strip written and
    // read back below.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, o.height);
    // Group 3 options apply only to CCITT fax 3, and the predictor tag is written only when it
    // differs from 1 (none).
    if (o.compression == COMPRESSION_CCITTFAX3) {
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, o.group3Options);
    }
    if (o.predictor != 1) {
        TIFFSetField(out, TIFFTAG_PREDICTOR, o.predictor);
    }
    std::vector<uint8_t> copy(image); // libtiff may encode in place
    // A negative count means the encoder failed; the file is still closed and read back, so the
    // failure also shows as mismatches further on.
    const tmsize_t written = TIFFWriteEncodedStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    EXPECT_GE(written, 0);
    TIFFClose(out);

    // Reopening for reading yields the strip as stored on disk rather than the buffer handed to
    // the encoder.
    TIFF* in = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(in, nullptr);
    if (in == nullptr) {
        return strip;
    }
    const uint64_t* counts = nullptr;
    // Strip byte counts come back as an array of 64-bit values whose entry 0 is the size of the
    // only strip; without the tag, `raw` stays empty.
    TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
    strip.raw.resize(counts != nullptr ? static_cast<size_t>(counts[0]) : 0);
    const tmsize_t rawRead = TIFFReadRawStrip(in, 0, strip.raw.data(), static_cast<tmsize_t>(strip.raw.size()));
    EXPECT_EQ(rawRead, static_cast<tmsize_t>(strip.raw.size()));
    // The decoded buffer is sized to the original image, since libtiff's decoding reproduces the
    // same packed row layout.
    strip.decoded.assign(image.size(), 0);
    const tmsize_t decodedRead =
        TIFFReadEncodedStrip(in, 0, strip.decoded.data(), static_cast<tmsize_t>(strip.decoded.size()));
    EXPECT_EQ(decodedRead, static_cast<tmsize_t>(strip.decoded.size()));
    TIFFClose(in);
    return strip;
}

std::vector<uint8_t> RandomBilevel(uint32_t width, uint32_t height, uint32_t seed, uint32_t maxRun)
{
    std::mt19937 random(seed);
    // A maxRun of 0 is treated as 1 so the distribution's range stays valid.
    std::uniform_int_distribution<uint32_t> runs(1, maxRun < 1 ? 1 : maxRun);
    const uint32_t rowBytes = RowBytes(width, 1, 1);
    // The image starts all zero (white), so only black runs need bits set, and padding bits at
    // each row end stay 0.
    std::vector<uint8_t> image(static_cast<size_t>(rowBytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.data() + static_cast<size_t>(y) * rowBytes;
        // Keep some rows alike so that the two-dimensional codes find matching changes above.
        if (y > 0 && random() % 3 == 0) {
            std::memcpy(row, row - rowBytes, rowBytes);
            continue;
        }
        // Each drawn row starts with a random colour and then alternates colour run by run.
        int colour = static_cast<int>(random() % 2);
        for (uint32_t x = 0; x < width;) {
            // Runs are clipped at the row end so they never spill into the next row: width 10, x 8
            // and a drawn length of 5 give a run of 2.
            const uint32_t run = std::min(runs(random), width - x);
            if (colour) {
                for (uint32_t i = x; i < x + run; ++i) {
                    // Pixel i sets bit 7 - (i & 7) of byte i >> 3; pixel 9, for example, sets mask
                    // 0x40 in byte 1.
                    row[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
                }
            }
            x += run;
            colour ^= 1;
        }
    }
    return image;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        // Each byte keeps the low 8 bits of one 32-bit draw, so the same seed always gives the
        // same bytes.
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

std::vector<uint8_t> EncodePNGRows(const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t pixelBytes, int filter)
{
    std::vector<uint8_t> out;
    // Only whole rows are encoded: a trailing partial row is dropped, and rowBytes 0 gives empty
    // output.
    const size_t height = rowBytes == 0 ? 0 : rows.size() / rowBytes;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rows.data() + y * rowBytes;
        const uint8_t* up = y > 0 ? row - rowBytes : nullptr;
        out.push_back(static_cast<uint8_t>(filter));
        for (uint32_t i = 0; i < rowBytes; ++i) {
            // a is the byte one pixel to the left, b the byte above and c the byte above-left;
            // positions outside the image count as 0, as PNG requires.
            const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = (up != nullptr && i >= pixelBytes) ? up[i - pixelBytes] : 0;
            int predicted = 0;
            switch (filter) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                // Paeth picks whichever of a, b, c is nearest to a + b - c, with ties going to a,
                // then b. For a = 10, b = 20, c = 15: p = 15, pa = 5, pb = 5, pc = 0, so c is
                // chosen.
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            // A filter outside 1..4 predicts 0, which copies the bytes unchanged, though the given
            // filter byte is still written.
            default: break;
            }
            // The difference wraps modulo 256 through the cast: a byte of 5 predicted as 10 is
            // stored as 251.
            out.push_back(static_cast<uint8_t>(row[i] - predicted));
        }
    }
    return out;
}

std::vector<uint8_t> EncodeTIFFDifferences(
    const std::vector<uint8_t>& rows, uint32_t columns, uint32_t colors, uint32_t bits)
{
    const uint32_t rowBytes = RowBytes(columns, static_cast<uint16_t>(bits), static_cast<uint16_t>(colors));
    // The output is the input's size and starts at zero, so padding bits at the end of each row
    // stay zero.
    std::vector<uint8_t> out(rows.size(), 0);
    const size_t height = rows.size() / rowBytes;
    const uint64_t samples = static_cast<uint64_t>(columns) * colors;
    // The mask holds one sample's value, for example 0xF at 4 bits and 0xFFFF at 16.
    const uint32_t mask = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* in = rows.data() + y * rowBytes;
        uint8_t* o = out.data() + y * rowBytes;
        auto get = [&](const uint8_t* row, uint64_t s) -> uint32_t {
            if (bits == 16) {
                // 16-bit samples are read and written most significant byte first.
                return static_cast<uint32_t>((row[2 * s] << 8) | row[2 * s + 1]);
            }
            const uint64_t bit = s * bits;
            // Smaller samples are packed most significant first, and sample s starts at bit s *
            // bits. At 2 bits, sample 5 starts at bit 10, in byte 1, with shift 8 - 2 - 2 = 4.
            return (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
        };
        auto put = [&](uint8_t* row, uint64_t s, uint32_t v) {
            if (bits == 16) {
                row[2 * s] = static_cast<uint8_t>(v >> 8);
                row[2 * s + 1] = static_cast<uint8_t>(v);
                return;
            }
            const uint64_t bit = s * bits;
            const int shift = static_cast<int>(8 - bits - bit % 8);
            // The sample's field is cleared before the new value is ORed in, so neighbouring
            // samples in the same byte stay intact.
            row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(mask << shift)) | ((v & mask) << shift));
        };
        for (uint64_t s = 0; s < samples; ++s) {
            // Each sample is differenced against the same component of the previous pixel,
            // `colors` samples back; the first pixel of a row keeps its value.
            const uint32_t left = s >= colors ? get(in, s - colors) : 0;
            // The difference is taken modulo 2^bits: 3 minus 5 at 4 bits stores 0xE.
            put(o, s, (get(in, s) - left) & mask);
        }
    }
    return out;
}

std::vector<uint8_t> EncodeLZW(const std::vector<uint8_t>& data, int earlyChange)
{
    BitWriter writer;
    // The decoder's view of the table decides the code width; follow it code by code.
    int decoderWidth = 9;
    int decoderNext = 258;
    bool decoderHasPrevious = false;
    // Each code is written at the width the decoder expects, and the decoder's state is then
    // advanced as reading that code would.
    auto emit = [&](int code) {
        writer.Put(static_cast<uint64_t>(code), decoderWidth);
        if (code == 256) {
            decoderWidth = 9;
            decoderNext = 258;
            decoderHasPrevious = false;
        } else if (code != 257) {
            if (decoderHasPrevious && decoderNext < 4096) {
                // The width grows as the next code nears 2^width; with earlyChange 1 the width
                // becomes 10 while adding entry 510, with 0 while adding entry 511, and it never
                // exceeds 12.
                if (decoderNext >= (1 << decoderWidth) - 1 - earlyChange && decoderWidth < 12) {
                    ++decoderWidth;
                }
                ++decoderNext;
            }
            decoderHasPrevious = true;
        }
    };

    // The table maps (prefix code, next byte) to a code; single bytes are implicitly codes 0..255,
    // so entries start at 258.
    std::map<std::pair<int, int>, int> table;
    int next = 258;
    // A value of -1 means no string is pending, as at the start and after each clear.
    int current = -1;
    emit(256);
    for (uint8_t byte : data) {
        if (current < 0) {
            current = byte;
            continue;
        }
        auto found = table.find({current, byte});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        // When the pending string cannot be extended, its code is emitted, the extended string
        // gets the next code, and matching restarts at this byte.
        emit(current);
        table[{current, byte}] = next++;
        current = byte;
        // Before the table can reach 4096, the pending byte is flushed and a clear code resets
        // both views to 258 and 9 bits.
        if (next >= 4093) {
            emit(current);
            current = -1;
            emit(256);
            table.clear();
            next = 258;
        }
    }
    // The last pending string is flushed, so empty input yields just a clear code followed by 257.
    if (current >= 0) {
        emit(current);
    }
    emit(257);
    return writer.Bytes();
}

std::vector<uint8_t> EncodeRunLength(const std::vector<uint8_t>& data, bool endCode)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        // A repeat run is counted up to PackBits' limit of 128 bytes.
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) {
            ++run;
        }
        if (run >= 2) {
            // A run of n bytes is written as 257 - n followed by the byte: 2 becomes 255 and 128
            // becomes 129.
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        size_t literal = 1;
        // A literal grows until it reaches 128 bytes or the next two bytes are equal and can start
        // a run. Input "ABCC" becomes literal "AB" (header 1), then run "CC" (255, 'C').
        while (i + literal < data.size() && literal < 128 &&
            !(i + literal + 1 < data.size() && data[i + literal] == data[i + literal + 1])) {
            ++literal;
        }
        // The header for n literal bytes is n - 1, in the range 0..127.
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(
            out.end(), data.begin() + static_cast<ptrdiff_t>(i), data.begin() + static_cast<ptrdiff_t>(i + literal));
        i += literal;
    }
    if (endCode) {
        out.push_back(128);
    }
    return out;
}

std::vector<uint8_t> EncodeFlate(const std::vector<uint8_t>& data)
{
    // compressBound gives the worst-case output size; compress then writes the zlib header and
    // trailer, sets `size` to the real length, and the buffer is trimmed to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    const int result = compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
    EXPECT_EQ(result, Z_OK);
    out.resize(size);
    return out;
}

void BitWriter::Put(uint64_t value, int bits)
{
    // Bits go from position bits - 1 down to 0, so the most significant bit comes first, and a
    // fresh zero byte starts whenever none are free. On an empty writer, Put(5, 3) yields the byte
    // 0xA0.
    for (int i = bits - 1; i >= 0; --i) {
        if (m_Free == 0) {
            m_Bytes.push_back(0);
            m_Free = 8;
        }
        --m_Free;
        if ((value >> i) & 1) {
            m_Bytes.back() |= static_cast<uint8_t>(1u << m_Free);
        }
    }
}

void BitWriter::PutCode(const char* bits)
{
    for (; *bits != '\0'; ++bits) {
        // Any character other than '1' writes a 0 bit.
        Put(*bits == '1' ? 1 : 0, 1);
    }
}

void BitWriter::AlignToByte()
{
    // With no free bits, the next Put starts a new byte; the unused low bits of the current byte
    // stay zero.
    m_Free = 0;
}

} // namespace TiffStrips
