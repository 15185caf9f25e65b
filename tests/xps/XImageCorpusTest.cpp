// Every image part of the real documents in the corpus decodes without a crash, and the PNG and JPEG ones
// to the size their headers state.
#include "XError.h"
#include "XImage.h"
#include "XJPEGDecoder.h"
#include "XJPEGXRDecoder.h"
#include "XPNGDecoder.h"
#include "XPSDocument.h"
#include "XPixelMap.h"
#include "XTIFFDecoder.h"
#include "XZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace {

// Case-folds the name first, so "A.PNG" matches ".png". The name must be longer than the
// extension, so a bare ".png" does not count.
bool HasImageExtension(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* ext : {".png", ".jpg", ".jpeg", ".jpe", ".tif", ".tiff", ".wdp", ".jxr", ".hdp"})
        if (lower.size() > std::strlen(ext) &&
            lower.compare(lower.size() - std::strlen(ext), std::string::npos, ext) == 0)
            return true;
    return false;
}

// Reads four bytes as a big-endian unsigned number, the byte order of PNG header fields.
uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The frame size a JPEG's SOF segment states, or {0, 0}.
std::pair<int, int> JpegFrameSize(const uint8_t* p, size_t n)
{
    // Scanning starts after the two-byte start-of-image marker. The bound at + 9 < n keeps every
    // read, up to p[at + 8], inside the data.
    size_t at = 2;
    while (at + 9 < n) {
        if (p[at] != 0xFF) {
            ++at;
            continue;
        }
        const uint8_t marker = p[at + 1];
        // Fill bytes, TEM, and the RSTn and SOI markers carry no length field, so the scan steps
        // over them one byte at a time.
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            ++at;
            continue;
        }
        const size_t length = (size_t(p[at + 2]) << 8) | p[at + 3];
        // Start-of-frame markers run from C0 to CF, less DHT (C4), JPG (C8) and DAC (CC). After
        // the two length bytes and one precision byte, the frame stores height then width; the
        // pair is returned width first.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {(p[at + 7] << 8) | p[at + 8], (p[at + 5] << 8) | p[at + 6]};
        // Skips the marker's two bytes plus the segment length, which counts its own two length
        // bytes.
        at += 2 + length;
    }
    return {0, 0};
}

} // namespace

TEST(XImageCorpus, EveryImagePartDecodes)
{
    const std::filesystem::path corpus = VELLUMAX_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "no corpus at " << corpus;
    int packages = 0;
    int images = 0;
    int decoded = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        const std::string ext = file.path().extension().string();
        if (ext != ".xps" && ext != ".oxps")
            continue;
        // Every package here is valid (the damaged ones live in invalid/): one that does not open as a document
        // with pages is a fault.
        XPSDocument document;
        if (!document.Open(file.path()) || document.pageCount <= 0) {
            ADD_FAILURE() << file.path().filename().string() << " does not open: code " << document.lastError();
            continue;
        }
        ++packages;
        XZipArchive& archive = document.archive;
        std::vector<std::string> names;
        for (const XZipEntry& entry : archive.entries)
            if (HasImageExtension(entry.name) && entry.name.find("/[") == std::string_view::npos)
                names.emplace_back(entry.name);
        for (const std::string& name : names) {
            std::unique_ptr<XPSPart> part;
            try {
                part = archive.ReadPart(name);
            } catch (const XError& e) {
                ADD_FAILURE() << file.path().filename().string() << ":" << name << " cannot be read: code " << e.code;
                continue;
            }
            ASSERT_TRUE(part);
            const uint8_t* p = part->data.get();
            const size_t n = static_cast<size_t>(part->size);
            // The PNG signature check compares eight bytes, so shorter parts are neither counted
            // nor decoded.
            if (n < 8)
                continue;
            ++images;
            const std::string what = file.path().filename().string() + ":" + name;
            XPixelMapRef map;
            try {
                if (std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) {
                    XPNGDecoder decoder;
                    map.reset(decoder.Decode(p, n));
                    ASSERT_TRUE(map) << what;
                    // Width and height sit at offsets 16 and 20: in the IHDR chunk, after the
                    // eight-byte signature and the chunk's length and type.
                    EXPECT_EQ(uint32_t(map->m_Width), BE32(p + 16)) << what;
                    EXPECT_EQ(uint32_t(map->m_Height), BE32(p + 20)) << what;
                } else if (p[0] == 0xFF && p[1] == 0xD8) {
                    map.reset(DecodeJPEGImage(p, n));
                    ASSERT_TRUE(map) << what;
                    const auto size = JpegFrameSize(p, n);
                    EXPECT_EQ(map->m_Width, size.first) << what;
                    EXPECT_EQ(map->m_Height, size.second) << what;
                } else if (p[0] == 'I' && p[1] == 'I' && p[2] == 0xBC) {
                    map.reset(DecodeJPEGXRImage(p, n));
                } else if ((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')) {
                    map.reset(DecodeTIFFImage(p, n));
                    EXPECT_TRUE(map) << what;
                }
            } catch (const XError& e) {
                ADD_FAILURE() << what << ": code " << e.code;
            }
            // A part with no known signature, or a JPEG XR decode that gives nothing, leaves map
            // empty. Then decoded falls short of images and the last check fails.
            if (map) {
                ++decoded;
                EXPECT_GT(map->xResolution, 0) << what;
                EXPECT_GT(map->yResolution, 0) << what;
            }
        }
    }
    EXPECT_GT(packages, 0);
    EXPECT_GT(images, 0);
    EXPECT_EQ(decoded, images);
}
