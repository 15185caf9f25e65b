/*
 * Checks that PDF image XObjects decode to the expected bitmaps. Each fixture is written into a
 * one-page PDF by PdfBuilder and reopened from a temporary file. The page's /Im0 then goes to
 * DecodePDFImage, or to PdfImageRows, along with a PdfImageContext that holds the page's
 * /ColorSpace resources and an image type. Table cases cover bit depths, /Decode, Indexed, device,
 * calibrated, Lab, ICC, Separation and DeviceN spaces; other tests cover masks, DCT, JPX, fax and
 * JBIG2, the size and byte limits with their one-line stderr messages, banded row reads, and Flate
 * data inflated a band at a time compared with the whole-stream decode. The limit setters act on
 * the whole process, so each test that lowers one sets it back to 0 before it ends.
 */
#include "engine/pdf/PdfImageDecoder.h"
#include "engine/pdf/PdfLimits.h"

#include "IccProfiles.h"
#include "PdfBuilder.h"
#include "TempDir.h"
#include "TiffStrips.h"
#include "imageio/ImageMemoryEncoders.h"
#include "jbig2/Jbig2Decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies encoder output byte for byte into a std::string, so it can serve as a stream body.
std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One page listing the image as /Im0; `setup` adds the objects the image refers to (by placeholders that it
// fills in) and may set the page's /ColorSpace resources.
struct ImageFixture {
    std::string entries; // the image dictionary's entries
    // Raw stream bytes, still encoded by whatever /Filter the entries name.
    std::string data;
    std::string colorSpaces; // the page's /ColorSpace dictionary, or ""
    std::function<void(PdfBuilder&, std::string&)> extra; // adds objects, rewrites entries
};

// ok is false both when the PDF fails to open and when decoding fails; bitmap means something only
// when ok is true.
struct Decoded {
    bool ok = false;
    PdfBitmap bitmap;
};

// A fixture's PDF, kept open so that its image can be read more than once.
struct OpenFixture {
    // Declared first so it is destroyed last: the file below is released before the directory
    // holding image.pdf is removed.
    TempDir dir;
    std::unique_ptr<PdfFile> file;
    PdfImageContext context;
    PdfObject image;
};

// Returns nullptr when the written PDF does not open; otherwise the result holds the open file, a
// context carrying the page's /ColorSpace dictionary and imageType, and the /Im0 object, all kept
// alive together.
std::unique_ptr<OpenFixture> OpenImageFixture(const ImageFixture& fixture, int32_t imageType = 7)
{
    PdfBuilder builder;
    std::string entries = fixture.entries;
    // The extra callback runs before the image id is reserved, so the objects it adds get their
    // ids first and its placeholders in entries are already rewritten to "N 0 R" when the image
    // dictionary is written.
    if (fixture.extra)
        fixture.extra(builder, entries);
    int image = builder.Reserve();
    builder.SetStream(image, "/Type /XObject /Subtype /Image " + entries, fixture.data);
    // With no colour spaces the resources get no /ColorSpace key, and pageColorSpaces below is
    // whatever Get returns for a missing key.
    std::string spaces = fixture.colorSpaces.empty() ? "" : "/ColorSpace " + fixture.colorSpaces;
    builder.AddPage("/Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> " + spaces + " >>", "");
    auto open = std::make_unique<OpenFixture>();
    std::filesystem::path path = open->dir.WriteFile("image.pdf", builder.Bytes());
    PdfOpenStatus status;
    open->file = PdfFile::Open(path.string(), "", &status);
    if (!open->file)
        return nullptr;
    PdfObject resources = open->file->PageResources(open->file->Page(1));
    // Named spaces such as /CS0 in the table resolve through this dictionary.
    open->context.pageColorSpaces = resources.Get("ColorSpace");
    open->context.imageType = imageType;
    open->image = resources.Get("XObject").Get("Im0");
    return open;
}

// The opened fixture is released on return; only the ok flag and the bitmap filled by
// DecodePDFImage are kept.
Decoded DecodeFixture(const ImageFixture& fixture, int32_t imageType = 7)
{
    Decoded decoded;
    const std::unique_ptr<OpenFixture> open = OpenImageFixture(fixture, imageType);
    if (open)
        decoded.ok = DecodePDFImage(open->context, open->image, &decoded.bitmap);
    return decoded;
}

// Each value is cut to a char, so callers pass byte values 0 to 255.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

std::vector<uint8_t> Samples(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

struct DecodeCase {
    const char* name;
    ImageFixture fixture;
    // With 0 the case expects DecodePDFImage to fail, and samples is left empty.
    int components; // 0: no image
    std::vector<uint8_t> samples; // the first samples expected (all when as long as the image)
    // Largest allowed absolute difference for each sample; 0 demands exact values.
    int tolerance = 0;
};

// Only the leading c.samples.size() samples are compared, so a case may check a prefix. A failed
// ASSERT returns from this helper alone, so the table loop still goes on to the next case.
void ExpectSamples(const DecodeCase& c, const Decoded& decoded)
{
    if (c.components == 0) {
        EXPECT_FALSE(decoded.ok) << c.name;
        return;
    }
    ASSERT_TRUE(decoded.ok) << c.name;
    EXPECT_EQ(decoded.bitmap.components, c.components) << c.name;
    // Guards the indexing below when the bitmap is shorter than the expected prefix.
    ASSERT_GE(decoded.bitmap.samples.size(), c.samples.size()) << c.name;
    for (size_t i = 0; i < c.samples.size(); ++i)
        EXPECT_NEAR(decoded.bitmap.samples[i], c.samples[i], c.tolerance) << c.name << " sample " << i;
}

// The JP2 file with its colour box ('colr') replaced by one carrying `profile` (method 2, ISO/IEC
// 15444-1 I.5.3.3); "" when the file has no JP2 header box holding one.
std::string WithEmbeddedProfile(const std::vector<uint8_t>& jp2, const std::vector<uint8_t>& profile)
{
    const std::string file(jp2.begin(), jp2.end());
    // Reads the big-endian 32-bit box length at offset at; for example, bytes 00 00 00 2D give 45.
    auto length = [&](size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(file[at])) << 24 |
            static_cast<size_t>(static_cast<uint8_t>(file[at + 1])) << 16 |
            static_cast<size_t>(static_cast<uint8_t>(file[at + 2])) << 8 | static_cast<uint8_t>(file[at + 3]);
    };
    // Builds a box: a 4-byte big-endian length that counts the 8 header bytes, the 4-byte type,
    // then the body. A 10-byte body gets the length 18.
    auto box = [](const std::string& type, const std::string& body) {
        std::string out;
        const uint32_t size = static_cast<uint32_t>(body.size() + 8);
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((size >> shift) & 0xFF);
        return out + type + body;
    };
    // Walks the top-level boxes in order. The first malformed box, or reaching the end without a
    // jp2h, gives "".
    for (size_t at = 0; at + 8 <= file.size();) {
        const size_t size = length(at);
        // A length below 8 (this also covers the standard's 0 and 1 escape values, which this
        // walker does not follow) or one running past the file gives "".
        if (size < 8 || at + size > file.size())
            return "";
        if (file.compare(at + 4, 4, "jp2h") == 0) {
            std::string children;
            bool replaced = false;
            // Walks the children of jp2h within its own length, copying every child except colr
            // unchanged.
            for (size_t child = at + 8; child + 8 <= at + size;) {
                const size_t childSize = length(child);
                if (childSize < 8 || child + childSize > at + size)
                    return "";
                if (file.compare(child + 4, 4, "colr") == 0) {
                    children +=
                        box("colr", std::string("\x02\x00\x00", 3) + std::string(profile.begin(), profile.end()));
                    replaced = true;
                } else {
                    children += file.substr(child, childSize);
                }
                child += childSize;
            }
            // A jp2h without a colr box is reported as "" rather than gaining a new one.
            if (!replaced)
                return "";
            // The jp2h box is rebuilt with a new length because the colr box changed size; bytes
            // before and after it are copied unchanged.
            return file.substr(0, at) + box("jp2h", children) + file.substr(at + size);
        }
        at += size;
    }
    return "";
}

// Makes an extra callback that adds a stream with the given dictionary entries and data, then puts
// "id 0 R" in place of the first occurrence of placeholder. The placeholder must appear in the
// entries: when find gives npos, std::string::replace throws out_of_range.
std::function<void(PdfBuilder&, std::string&)> Replace(
    const std::string& placeholder, const std::string& entries, const std::string& data)
{
    return [=](PdfBuilder& builder, std::string& imageEntries) {
        int id = builder.AddStream(entries, data);
        size_t at = imageEntries.find(placeholder);
        imageEntries.replace(at, placeholder.size(), std::to_string(id) + " 0 R");
    };
}

TEST(PdfImageDecode, Table)
{
    // CalGray at gamma 1 treats samples as linear light, so 128 (0.502) encodes to about 188 in
    // sRGB; at gamma 2.2 it stays near 128.
    std::string gammaGray = "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]";
    std::string linearGray = "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 1 >>]";
    // With /Range [-100 100], a* and b* of 128 map to about 0.4, close to neutral; L* takes 0 to
    // 255 onto 0 to 100, so 255 is white and 0 is black.
    std::string lab = "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]";
    // The saved sRGB profile is the identity case: samples under it should come back within 1.
    std::vector<uint8_t> srgb = SavedSRGBProfile();
    std::string ramp16;
    for (int i = 0; i < 16; ++i)
        ramp16 += static_cast<char>(i * 17);
    // Traces: 0xA0 0x40 are the bits 1010 0000 01 for ten 1-bit samples, giving
    // 255,0,255,0,0,0,0,0,0,255, and the last six bits are row padding. In the Indexed case each
    // 10-wide row takes 2 bytes: row 0 (FF FF) gives ten index-1 samples, and row 1 (00 3F) gives
    // ten 0s, its 1s lying in the fill bits. 0x6C is 01 10 11 00, so 2-bit RGB 1,2,3 scales to
    // 85,170,255. Under /Decode [1 0], 100 becomes 255 - 100 = 155.
    const DecodeCase cases[] = {
        {"1-bit gray, no colour space", {"/Width 10 /Height 1 /BitsPerComponent 1", Bytes({0xA0, 0x40})}, 1,
            Samples({255, 0, 255, 0, 0, 0, 0, 0, 0, 255})},
        {"1-bit gray under /Decode [1 0]",
            {"/Width 10 /Height 1 /BitsPerComponent 1 /Decode [1 0]", Bytes({0xA0, 0x40})}, 1,
            Samples({0, 255, 0, 255, 255, 255, 255, 255, 255, 0})},
        {"1-bit Indexed of width 10 drops the fill bits",
            {"/Width 10 /Height 2 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceGray 1 <00FF>]",
                Bytes({0xFF, 0xFF, 0x00, 0x3F})},
            1, Samples({255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"Indexed clamps indices past hival",
            {"/Width 8 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 3 <004080FF>]",
                Bytes({0, 1, 2, 3, 4, 5, 6, 7})},
            1, Samples({0, 64, 128, 255, 255, 255, 255, 255})},
        {"4-bit Indexed under /Decode [15 0]",
            {"/Width 2 /Height 1 /BitsPerComponent 4 /Decode [15 0] /ColorSpace [/Indexed /DeviceGray 15 <" +
                    std::string("00112233445566778899AABBCCDDEEFF") + ">]",
                Bytes({0x0F})},
            1, Samples({255, 0})},
        {"a short lookup table clamps to its last whole entry",
            {"/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 2 <FF000000FF0000>]",
                Bytes({0, 1, 2})},
            3, Samples({255, 0, 0, 0, 255, 0, 0, 255, 0})},
        {"a lookup table without one entry gives no image",
            {"/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 2 <FF00>]", Bytes({0})}, 0, {}},
        {"hival beyond 255", {"/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceGray 300 <00>]", Bytes({0})}, 0, {}},
        {"2-bit RGB", {"/Width 1 /Height 1 /BitsPerComponent 2 /ColorSpace /DeviceRGB", Bytes({0x6C})}, 3,
            Samples({85, 170, 255})},
        {"16-bit RGB keeps the high byte",
            {"/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB",
                Bytes({0x12, 0x34, 0xAB, 0xCD, 0xFF, 0})},
            3, Samples({0x12, 0xAB, 0xFF})},
        {"RGB under /Decode [1 0 1 0 1 0]",
            {"/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]",
                Bytes({0, 100, 255})},
            3, Samples({255, 155, 0})},
        {"a /Decode short of two numbers a component is ignored",
            {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /Decode [1 0]", Bytes({0, 100, 255})}, 3,
            Samples({0, 100, 255})},
        {"a named space resolved through the page, to a device name",
            {"/Width 1 /Height 1 /ColorSpace /CS0", Bytes({1, 2, 3}), "<< /CS0 /DeviceRGB >>"}, 3, Samples({1, 2, 3})},
        {"a named space resolved through the page, to an array",
            {"/Width 1 /Height 1 /ColorSpace /CS1", Bytes({1}), "<< /CS1 [/Indexed /DeviceRGB 1 <000000FF8000>] >>"}, 3,
            Samples({255, 128, 0})},
        {"an unknown name at 1 bit is gray", {"/Width 8 /Height 1 /BPC 1 /CS /Nothing", Bytes({0x80})}, 1,
            Samples({255, 0})},
        {"an unknown name at 8 bits gives no image", {"/Width 1 /Height 1 /CS /Nothing", Bytes({0x80})}, 0, {}},
        {"16-bit Separation: tint of the sample",
            {"/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace [/Separation /Spot /DeviceGray << /FunctionType 2 "
             "/Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]",
                Bytes({0x80, 0x00})},
            1, Samples({128})},
        {"a type-2 tint without /Range, /C0 and /C1 gives gray = t",
            {"/Width 2 /Height 1 /ColorSpace [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]",
                Bytes({51, 204})},
            1, Samples({51, 204})},
        {"a tint into Lab: L 100 is white",
            {"/Width 1 /Height 1 /ColorSpace [/Separation /Spot " + lab +
                    " << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [100 0 0] /N 1 >>]",
                Bytes({255})},
            3, Samples({255, 255, 255}), 1},
        {"DeviceN through a calculator",
            {"/Width 1 /Height 1 /ColorSpace [/DeviceN [/A /B] /DeviceRGB TINT]", Bytes({255, 0}), "",
                Replace("TINT", "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0.5 }")},
            3, Samples({255, 0, 128})},
        {"a calculator tint that overflows its stack gives no image",
            {"/Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceGray TINT]", Bytes({255}), "",
                Replace("TINT", "/FunctionType 4 /Domain [0 1] /Range [0 1]",
                    "{ 1 1 copy 2 copy 4 copy 8 copy 16 copy 32 copy 64 copy 128 copy 256 copy 512 copy 1024 copy }")},
            0, {}},
        {"CalGray gamma 1.0: 128 is about 188", {"/Width 1 /Height 1 /ColorSpace " + linearGray, Bytes({128})}, 1,
            Samples({188}), 3},
        {"CalGray gamma 2.2: 128 is about 128", {"/Width 1 /Height 1 /ColorSpace " + gammaGray, Bytes({128})}, 1,
            Samples({128}), 3},
        {"Lab L* 100 is white", {"/Width 1 /Height 1 /ColorSpace " + lab, Bytes({255, 128, 128})}, 3,
            Samples({255, 255, 255}), 2},
        {"Lab L* 0 is black", {"/Width 1 /Height 1 /ColorSpace " + lab, Bytes({0, 128, 128})}, 3, Samples({0, 0, 0}),
            2},
        {"ICCBased with an sRGB profile keeps the samples",
            {"/Width 2 /Height 1 /ColorSpace [/ICCBased PROFILE]", Bytes({10, 100, 200, 250, 128, 3}), "",
                Replace("PROFILE", "/N 3", Text(srgb))},
            3, Samples({10, 100, 200, 250, 128, 3}), 1},
        {"ICCBased with a broken profile takes its alternate",
            {"/Width 1 /Height 1 /ColorSpace [/ICCBased PROFILE]", Bytes({10, 100, 200}), "",
                Replace("PROFILE", "/N 3 /Alternate /DeviceRGB", "not a profile")},
            3, Samples({10, 100, 200})},
        {"width 0", {"/Width 0 /Height 1", ""}, 0, {}},
        {"no height", {"/Width 1", Bytes({0})}, 0, {}},
        {"absurd size", {"/Width 2000000000 /Height 2000000000 /ColorSpace /DeviceRGB", Bytes({0})}, 0, {}},
        {"3 bits per component", {"/Width 1 /Height 1 /BitsPerComponent 3", Bytes({0})}, 0, {}},
        {"fewer samples than the layout: no zero fill", {"/Width 4 /Height 4 /ColorSpace /DeviceRGB", Bytes({1, 2, 3})},
            0, {}},
        {"an unknown filter", {"/Width 1 /Height 1 /Filter /Foo", Bytes({1})}, 0, {}},
    };
    // Each case decodes its own freshly built PDF. In the DeviceN case the calculator gets 1 and 0
    // and pushes 0.5, leaving three outputs that scale to 255, 0, 128. The overflow program
    // doubles its stack at each copy (1 1 copy gives 2 entries, then 4, up to 2048 after 1024
    // copy), which the case expects to end in failure.
    for (const DecodeCase& c : cases)
        ExpectSamples(c, DecodeFixture(c.fixture));
}

TEST(PdfImageDecode, LabGrayIsNeutral)
{
    // Samples of 128 over /Range [-128 127] give a* = b* = 128/255 x 255 - 128 = 0, a neutral
    // colour, and L* of about 50, so the three outputs should agree within 2.
    Decoded d = DecodeFixture(
        {"/Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]",
            Bytes({128, 128, 128})});
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.bitmap.samples.size(), 3u);
    EXPECT_NEAR(d.bitmap.samples[0], d.bitmap.samples[1], 2);
    EXPECT_NEAR(d.bitmap.samples[1], d.bitmap.samples[2], 2);
    EXPECT_NEAR(d.bitmap.samples[0], 119, 6); // L* 50
}

TEST(PdfImageDecode, SelfReferences)
{
    // An image that is its own /SMask: the mask is decoded with masks off.
    PdfBuilder builder;
    // Reserved before the stream is set, so the image's own id can be written into its /SMask.
    int image = builder.Reserve();
    builder.SetStream(image,
        "/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
        "/SMask " +
            std::to_string(image) + " 0 R",
        Bytes({40, 200}));
    // A colour space naming itself as its base.
    int space = builder.Reserve();
    // The Indexed space's base is a reference to the space itself.
    builder.Set(space, "[/Indexed " + std::to_string(space) + " 0 R 1 <00FF>]");
    int looped = builder.AddStream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace " + std::to_string(space) + " 0 R", Bytes({0}));
    builder.AddPage(
        "/Resources << /XObject << /A " + std::to_string(image) + " 0 R /B " + std::to_string(looped) + " 0 R >> >>",
        "");
    TempDir dir;
    std::filesystem::path path = dir.WriteFile("self.pdf", builder.Bytes());
    PdfOpenStatus status;
    std::unique_ptr<PdfFile> file = PdfFile::Open(path.string(), "", &status);
    ASSERT_NE(file, nullptr);
    PdfObject xobjects = file->PageResources(file->Page(1)).Get("XObject");
    // A default context: no page colour spaces and the default image type.
    PdfImageContext context;
    PdfBitmap bitmap;
    ASSERT_TRUE(DecodePDFImage(context, xobjects.Get("A"), &bitmap));
    // The alpha equals the image's own gray samples, 40 and 200, since the mask is the same
    // stream.
    EXPECT_EQ(bitmap.alpha, Samples({40, 200}));
    // The bitmap from the first call is reused here; only the false return is checked.
    EXPECT_FALSE(DecodePDFImage(context, xobjects.Get("B"), &bitmap));
}

TEST(PdfImageDecode, Masks)
{
    std::string ramp = Bytes({0, 85, 170, 255});
    // Twelve bytes of 0x40 make four RGB pixels; the ramp mask is read as gray 0, 85, 170, 255.
    ImageFixture softMasked{"/Width 4 /Height 1 /ColorSpace /DeviceRGB /SMask MASK", std::string(12, '\x40'), "",
        Replace("MASK",
            "/Type /XObject /Subtype /Image /Width 4 /Height 1 /BitsPerComponent 8 "
            "/ColorSpace /DeviceGray",
            ramp)};
    // With imageType 7 the soft mask becomes alpha; with imageType 4 below, the test expects the
    // same image to come back with no alpha at all.
    Decoded png = DecodeFixture(softMasked, 7);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.bitmap.alpha, Samples({0, 85, 170, 255}));
    Decoded jpeg = DecodeFixture(softMasked, 4);
    ASSERT_TRUE(jpeg.ok);
    EXPECT_TRUE(jpeg.bitmap.alpha.empty());

    // A half-size soft mask is resampled by nearest neighbour.
    ImageFixture half{"/Width 4 /Height 2 /ColorSpace /DeviceGray /SMask MASK", std::string(8, '\x40'), "",
        Replace("MASK", "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray", Bytes({10, 250}))};
    Decoded halfDecoded = DecodeFixture(half);
    ASSERT_TRUE(halfDecoded.ok);
    EXPECT_EQ(halfDecoded.bitmap.alpha, Samples({10, 10, 250, 250, 10, 10, 250, 250}));

    // A /Mask stream is a stencil: 1 masks out.
    ImageFixture stencil{"/Width 4 /Height 1 /ColorSpace /DeviceGray /Mask MASK", std::string(4, '\x40'), "",
        Replace("MASK", "/Subtype /Image /ImageMask true /Width 4 /Height 1", Bytes({0x50}))};
    Decoded stencilDecoded = DecodeFixture(stencil);
    ASSERT_TRUE(stencilDecoded.ok);
    EXPECT_EQ(stencilDecoded.bitmap.alpha, Samples({255, 0, 255, 0}));
    ImageFixture inverted{"/Width 4 /Height 1 /ColorSpace /DeviceGray /Mask MASK", std::string(4, '\x40'), "",
        Replace("MASK", "/Subtype /Image /ImageMask true /Width 4 /Height 1 /Decode [1 0]", Bytes({0x50}))};
    Decoded invertedDecoded = DecodeFixture(inverted);
    ASSERT_TRUE(invertedDecoded.ok);
    EXPECT_EQ(invertedDecoded.bitmap.alpha, Samples({0, 255, 0, 255}));

    // A colour key compares Indexed indices.
    Decoded keyed =
        DecodeFixture({"/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>] /Mask [1 1]",
            Bytes({0, 1, 2})});
    ASSERT_TRUE(keyed.ok);
    EXPECT_EQ(keyed.bitmap.alpha, Samples({255, 0, 255}));
    EXPECT_EQ(keyed.bitmap.samples, Samples({255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // A colour key short of two numbers a component is ignored.
    Decoded shortKey = DecodeFixture({"/Width 1 /Height 1 /ColorSpace /DeviceRGB /Mask [0 255]", Bytes({1, 2, 3})});
    ASSERT_TRUE(shortKey.ok);
    EXPECT_TRUE(shortKey.bitmap.alpha.empty());

    // CMYK given alpha turns RGB.
    Decoded cmyk =
        DecodeFixture({"/Width 1 /Height 1 /ColorSpace /DeviceCMYK /Mask [0 0 0 0 0 0 0 0]", Bytes({0, 0, 0, 0})});
    ASSERT_TRUE(cmyk.ok);
    EXPECT_EQ(cmyk.bitmap.components, 3);
    EXPECT_EQ(cmyk.bitmap.alpha, Samples({0}));
}

TEST(PdfImageDecode, Codecs)
{
    // A CMYK DCT image stored all 255 under /Decode [1 0 1 0 1 0 1 0] is white (no ink).
    std::vector<uint8_t> ink(4 * 4 * 4, 255);
    ImageIOJPEGRequest request;
    request.samples = ink.data();
    request.width = 4;
    request.height = 4;
    // Four pixels of four components make 16 bytes a row.
    request.stride = 16;
    request.components = 4;
    request.colorSpace = 4; // JCS_CMYK
    request.quality = 100;
    ImageIOResult cmykJpeg = ImageIOCompressJPEG(request);
    ASSERT_TRUE(cmykJpeg.ok());
    Decoded cmyk =
        DecodeFixture({"/Width 4 /Height 4 /ColorSpace /DeviceCMYK /Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]",
            Text(cmykJpeg.bytes)});
    ASSERT_TRUE(cmyk.ok);
    EXPECT_EQ(cmyk.bitmap.components, 4);
    // A limit of 1 rather than 0 leaves room for JPEG rounding.
    for (uint8_t v : cmyk.bitmap.samples)
        EXPECT_LE(v, 1);

    // A gray JPEG under /DeviceRGB takes the gray device space: rows follow the decoded data.
    std::vector<uint8_t> gray(8 * 2, 90);
    request.samples = gray.data();
    request.width = 8;
    request.height = 2;
    request.stride = 8;
    request.components = 1;
    request.colorSpace = 1; // JCS_GRAYSCALE
    ImageIOResult grayJpeg = ImageIOCompressJPEG(request);
    ASSERT_TRUE(grayJpeg.ok());
    // Hex-encodes the JPEG, two uppercase digits a byte; the ">" appended below is
    // ASCIIHexDecode's end-of-data marker.
    std::string hex;
    for (uint8_t b : grayJpeg.bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    Decoded g =
        DecodeFixture({"/Width 8 /Height 2 /ColorSpace /DeviceRGB /Filter [/ASCIIHexDecode /DCTDecode]", hex + ">"});
    // The data's gray kind overrides the dictionary's /DeviceRGB: 1 component and 8 x 2 = 16
    // samples.
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.bitmap.components, 1);
    EXPECT_EQ(g.bitmap.samples.size(), 16u);
    for (uint8_t v : g.bitmap.samples)
        EXPECT_NEAR(v, 90, 2);

    // JPX: a 4-channel JP2 under /DeviceRGB equals the 3-channel one; without a colour space the decoder's
    // kind gives RGB.
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> rgba;
    // Sixteen pixels fill the 4 x 4 image; the RGBA copy adds i x 10 as a fourth channel with the
    // same colours.
    for (int i = 0; i < 16; ++i) {
        uint8_t px[3] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 8), static_cast<uint8_t>(i * 3)};
        rgb.insert(rgb.end(), px, px + 3);
        rgba.insert(rgba.end(), px, px + 3);
        rgba.push_back(static_cast<uint8_t>(i * 10));
    }
    ImageIOSamples three;
    three.samples = rgb.data();
    three.width = 4;
    three.height = 4;
    three.stride = 12;
    three.channels = 3;
    ImageIOSamples four = three;
    four.samples = rgba.data();
    four.stride = 16;
    four.channels = 4;
    // The exact comparisons below rely on the encoding at 1.0 returning the samples unchanged.
    ImageIOResult jp3 = ImageIOEncodeJPEG2000(three, 1.0);
    ImageIOResult jp4 = ImageIOEncodeJPEG2000(four, 1.0);
    ASSERT_TRUE(jp3.ok());
    ASSERT_TRUE(jp4.ok());
    Decoded d3 = DecodeFixture({"/Width 4 /Height 4 /ColorSpace /DeviceRGB /Filter /JPXDecode", Text(jp3.bytes)});
    Decoded d4 = DecodeFixture({"/Width 4 /Height 4 /ColorSpace /DeviceRGB /Filter /JPXDecode", Text(jp4.bytes)});
    // Without /ColorSpace, the component count comes from the codestream.
    Decoded none = DecodeFixture({"/Width 4 /Height 4 /Filter /JPXDecode", Text(jp3.bytes)});
    ASSERT_TRUE(d3.ok);
    ASSERT_TRUE(d4.ok);
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(d3.bitmap.samples, rgb);
    EXPECT_EQ(d4.bitmap.samples, rgb);
    EXPECT_EQ(none.bitmap.components, 3);
    EXPECT_EQ(none.bitmap.samples, rgb);

    // JPX carrying its own ICC profile and no /ColorSpace: the profile converts the samples (a linear-light
    // RGB profile lifts 128 to about 188 in sRGB); an embedded sRGB profile keeps them. A /ColorSpace given
    // in the dictionary wins over the embedded profile.
    std::vector<uint8_t> mid(4 * 4 * 3, 128);
    three.samples = mid.data();
    ImageIOResult jpMid = ImageIOEncodeJPEG2000(three, 1.0);
    ASSERT_TRUE(jpMid.ok());
    const std::string linear = WithEmbeddedProfile(jpMid.bytes, SyntheticLinearRGBProfile());
    const std::string srgb = WithEmbeddedProfile(jp3.bytes, SavedSRGBProfile());
    // An empty result means no jp2h with a colr box was found to rewrite.
    ASSERT_FALSE(linear.empty());
    ASSERT_FALSE(srgb.empty());
    Decoded lifted = DecodeFixture({"/Width 4 /Height 4 /Filter /JPXDecode", linear});
    Decoded kept = DecodeFixture({"/Width 4 /Height 4 /Filter /JPXDecode", srgb});
    Decoded asDevice = DecodeFixture({"/Width 4 /Height 4 /ColorSpace /DeviceRGB /Filter /JPXDecode", linear});
    ASSERT_TRUE(lifted.ok);
    ASSERT_TRUE(kept.ok);
    ASSERT_TRUE(asDevice.ok);
    ASSERT_EQ(lifted.bitmap.components, 3);
    // 128/255 = 0.502 in linear light encodes as 1.055 x 0.502^(1/2.4) - 0.055 = 0.737 in sRGB,
    // which is 188.
    for (uint8_t v : lifted.bitmap.samples)
        EXPECT_NEAR(v, 188, 3);
    ASSERT_EQ(kept.bitmap.samples.size(), rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        EXPECT_NEAR(kept.bitmap.samples[i], rgb[i], 1) << i;
    // Under the dictionary's /DeviceRGB the embedded linear profile is not applied, so the samples
    // stay exactly 128.
    EXPECT_EQ(asDevice.bitmap.samples, mid);
}

// Lowers the PDF limits for one test (the code under test reads them; the values are XLimits' otherwise).
struct LoweredPdfLimits {
    LoweredPdfLimits(uint64_t streamBytes, uint64_t contentBytes, uint64_t pageWork)
    {
        // Passing zeros in the destructor puts the usual limits back, even when an assertion ends
        // the test early.
        SetPdfLimitsForTesting(streamBytes, contentBytes, pageWork);
    }
    ~LoweredPdfLimits() { SetPdfLimitsForTesting(0, 0, 0); }
};

TEST(PdfImageDecode, ATintThatSpendsThePageBudgetFailsItsImage)
{
    // 16-bit samples run the tint per pixel: 100 x 100 pixels of a 12-operation program pass a work budget of
    // 10^5 operations. No cut image: nothing, and one line.
    LoweredPdfLimits limits(0, 0, 100000);
    // Five "1 add" make 10 operations and "0.5 mul" 2 more, 12 in all; 100 x 100 pixels x 12 =
    // 120000, above the lowered budget of 100000.
    const std::string program = "{ " +
        [] {
            std::string ops;
            for (int i = 0; i < 5; ++i)
                ops += "1 add ";
            return ops;
        }() +
        "0.5 mul }";
    Decoded decoded;
    testing::internal::CaptureStderr();
    // 100 x 100 pixels of 16 bits are 20000 bytes, so the deflated zeros fill the image exactly
    // and only the tint work can fail it.
    decoded = DecodeFixture({"/Width 100 /Height 100 /BitsPerComponent 16 /ColorSpace [/Separation /Spot "
                             "/DeviceGray @F] /Filter /FlateDecode",
        DeflatedZeros(20000), "", Replace("@F", "/FunctionType 4 /Domain [0 1] /Range [0 1]", program)});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(decoded.ok);
    // The whole capture must be this single line, so no second message may be printed for the same
    // failure.
    EXPECT_EQ(said, "PDF image: the tint transform failed; the image is skipped\n");
}

TEST(PdfImageDecode, StreamsOverTheLimitAreNotRead)
{
    // A profile, a tint function, a colour table and JPEG data each one byte longer than the limit (Flate
    // bombs; the limit lowered to 1 MiB): the image gives nothing and one line on standard error says why.
    LoweredPdfLimits limits(1 << 20, 0, 0);
    // Confirms the lowered limit is in effect before the bomb is sized from it.
    ASSERT_EQ(PdfStreamByteLimit(), 1u << 20);
    // Zeros deflate to a small stream that inflates to one byte past the limit.
    const std::string bomb = DeflatedZeros(PdfStreamByteLimit() + 1);
    const std::string limit = std::to_string(PdfStreamByteLimit());
    struct OverlongCase {
        const char* name;
        ImageFixture fixture;
        std::string message;
    };
    // The JPEG case is 1024 x 1024 gray, whose layout holds 1 MiB of samples, so the image's size
    // does not stand in the way of the data and the stream limit does the refusing.
    const OverlongCase cases[] = {
        {"ICC profile",
            {"/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased @S]", Bytes({1, 2, 3}), "",
                Replace("@S", "/N 3 /Filter /FlateDecode", bomb)},
            "PDF image: an ICC profile longer than " + limit + " bytes was not read\n"},
        {"tint function",
            {"/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation /Spot /DeviceGray @F]", Bytes({1}), "",
                Replace("@F", "/FunctionType 4 /Domain [0 1] /Range [0 1] /Filter /FlateDecode", bomb)},
            "PDF image: a tint transform could not be read\n"},
        {"colour table",
            {"/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 @T]", Bytes({1}), "",
                Replace("@T", "/Filter /FlateDecode", bomb)},
            "PDF image: a colour table longer than " + limit + " bytes was not read\n"},
        {"JPEG data",
            {"/Width 1024 /Height 1024 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter [/FlateDecode /DCTDecode]",
                bomb},
            "PDF image: image data longer than " + limit + " bytes was not read\n"},
    };
    // Each case captures its own stderr so that messages cannot run together.
    for (const OverlongCase& c : cases) {
        testing::internal::CaptureStderr();
        Decoded decoded = DecodeFixture(c.fixture);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(decoded.ok) << c.name;
        EXPECT_EQ(said, c.message) << c.name;
    }
}

// A square JPEG or JPEG 2000 of `side` pixels, gray ramps.
std::string CodedSquare(int side, bool jpx)
{
    // side x side pixels of 3 bytes each; i x 7 wraps modulo 256 as it is cut to a byte.
    std::vector<uint8_t> rgb(static_cast<size_t>(side) * static_cast<size_t>(side) * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7);
    ImageIOSamples samples;
    samples.samples = rgb.data();
    samples.width = side;
    samples.height = side;
    samples.stride = static_cast<size_t>(side) * 3;
    samples.channels = 3;
    ImageIOResult coded = jpx ? ImageIOEncodeJPEG2000(samples, 0.5) : ImageIOEncodeJPEG(samples, 0.5);
    // EXPECT rather than ASSERT, since gtest's ASSERT needs a function returning void.
    EXPECT_TRUE(coded.ok());
    return Text(coded.bytes);
}

TEST(PdfImageDecode, DecodeChainsStopAtWhatTheDictionaryAllows)
{
    // Each chain is held to the image's own layout (rows of ceil(width x components x bits / 8) bytes times the
    // height, plus a slack): refused with one line before it works on more, the bytes it handed back bounded.
    const uint64_t slack = 1024 * 1024;
    struct Case {
        const char* name;
        ImageFixture fixture;
        std::string line; // the start of the one line said
        uint64_t mostBytes; // what the chain may have handed back
    };
    // First case: Columns 100000000 x Colors 3 at 8 bits make a predictor row of 300000000 bytes,
    // while the image holds 10 rows of 10 x 1 x 8 / 8 = 10 bytes, 100 bytes in all. The DCT bound
    // is 2 x 256 bytes for a 16 x 16 gray image plus the slack. A 300 x 300 frame is 90000 pixels
    // against 1. UINT64_MAX leaves the byte count unchecked.
    const Case cases[] = {
        {"a predictor row far longer than the image's rows",
            {"/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms "
             "<< /Predictor 12 /Columns 100000000 /Colors 3 >>",
                DeflatedZeros(400)},
            "PDF image: a predictor row of 300000000 bytes is longer than the image's 100 bytes", 0},
        {"a predictor row inside a chain of two",
            {"/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode] "
             "/DecodeParms [null << /Predictor 2 /Columns 80000000 >>]",
                DeflatedZeros(400)},
            "PDF image: a predictor row of 80000000 bytes", 0},
        {"DCT data inflating far past what a 16 x 16 image can hold",
            {"/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode]",
                DeflatedZeros(20 * 1024 * 1024)},
            "PDF image: image data longer than", 2 * 256 + slack},
        {"fax rows of a billion columns",
            {"/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms "
             "<< /K -1 /Columns 1000000000 >>",
                std::string(40, '\0')},
            "PDF image: a fax row of 1000000000 columns", 40},
        {"a JPEG frame larger than the image",
            {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /Filter /DCTDecode", CodedSquare(300, false)},
            "PDF image: a JPEG frame of 90000 pixels is larger than the image's 1", UINT64_MAX},
        {"a JPEG 2000 codestream larger than the image",
            {"/Width 1 /Height 1 /ColorSpace /DeviceRGB /Filter /JPXDecode", CodedSquare(300, true)},
            "PDF image: a JPEG 2000 codestream of 90000 pixels is larger than the image's 1", UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taking the counter resets it, so the count read at the end covers this case alone.
        TakePdfImageBytesReadForTesting();
        testing::internal::CaptureStderr();
        const Decoded decoded = DecodeFixture(c.fixture);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(decoded.ok);
        // rfind at position 0 tests whether the message starts with the expected line.
        EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_LE(TakePdfImageBytesReadForTesting(), c.mostBytes);
    }
    // The same chains within their bounds decode.
    const Decoded jpeg =
        DecodeFixture({"/Width 300 /Height 300 /ColorSpace /DeviceRGB /Filter /DCTDecode", CodedSquare(300, false)});
    EXPECT_TRUE(jpeg.ok);
    const Decoded jpx =
        DecodeFixture({"/Width 300 /Height 300 /ColorSpace /DeviceRGB /Filter /JPXDecode", CodedSquare(300, true)});
    EXPECT_TRUE(jpx.ok);
    // Eleven bytes a row (the PNG filter-type byte plus 10 samples) x 10 rows = 110 bytes.
    const Decoded predicted = DecodeFixture({"/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
                                             "/FlateDecode /DecodeParms << /Predictor 12 /Columns 10 >>",
        DeflatedZeros(110)});
    EXPECT_TRUE(predicted.ok);
}

TEST(PdfImageDecode, AnImageOverThePageImageLimitIsRefusedBeforeItsDataIsRead)
{
    // With the limit lowered to 1 MiB, a 600 x 600 image (1.44 MB at four bytes a pixel) is refused with one
    // line and nothing read; 500 x 500 (1 MB) decodes.
    SetPdfPageImageLimitForTesting(1024 * 1024);
    TakePdfImageBytesReadForTesting();
    testing::internal::CaptureStderr();
    const Decoded over =
        DecodeFixture({"/Width 600 /Height 600 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
            DeflatedZeros(360000)});
    const std::string said = testing::internal::GetCapturedStderr();
    // Zero bytes read shows the refusal came from the dictionary alone, before any data.
    EXPECT_EQ(TakePdfImageBytesReadForTesting(), 0u);
    // 400 x 400 pixels pass (640 KB at four bytes a pixel) but not their 16-bit CMYK samples (1.28 MB).
    testing::internal::CaptureStderr();
    const Decoded deep = DecodeFixture({"/Width 400 /Height 400 /ColorSpace /DeviceCMYK /BitsPerComponent 16 /Filter "
                                        "/FlateDecode",
        DeflatedZeros(1280000)});
    const std::string saidDeep = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(saidDeep,
        "PDF image: the image's 1280000 bytes of samples are more than the page limit of 1 MiB; the image is "
        "skipped\n");
    const Decoded under =
        DecodeFixture({"/Width 500 /Height 500 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
            DeflatedZeros(250000)});
    // Reset before the checks; no ASSERT comes between the set and here, so the limit is always
    // restored.
    SetPdfPageImageLimitForTesting(0);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(said, "PDF image: a 600 x 600 image would decode to more than the page limit; the image is skipped\n");
    EXPECT_TRUE(under.ok);
}

} // namespace

namespace {

// Appends v as four bytes, most significant first.
void BigEndian32(std::string* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        *out += static_cast<char>((v >> shift) & 0xFF);
}

// An embedded JBIG2 segment (ISO/IEC 14492 §7.2): number, type, no referred-to segments, page 1, data length.
std::string Segment(uint32_t number, uint8_t type, const std::string& data)
{
    // The header comes to 4 + 1 + 1 + 1 + 4 = 11 bytes before the data.
    std::string out;
    BigEndian32(&out, number);
    out += static_cast<char>(type);
    out += '\0';
    out += '\x01';
    BigEndian32(&out, static_cast<uint32_t>(data.size()));
    return out + data;
}

TEST(PdfImageDecode, FaxAndJbig2)
{
    // A 37 x 9 picture of diagonal stripes, 1 = black.
    const uint32_t width = 37;
    const uint32_t height = 9;
    const uint32_t rowBytes = TiffStrips::RowBytes(width, 1, 1);
    std::vector<uint8_t> picture(rowBytes * height, 0);
    // Two of every five pixels are black, and the pattern moves one column each row; bits are
    // packed most significant first.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x + y) % 5 < 2)
                picture[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    TiffStrips::Options options;
    options.width = width;
    options.height = height;
    options.bitsPerSample = 1;
    options.compression = 4; // COMPRESSION_CCITTFAX4
    options.photometric = 0; // min-is-white: 1 is black
    // raw is the encoded strip and decoded the rows read back, which serve as the expected result.
    TiffStrips::Strip strip = TiffStrips::WriteTiffStrip(options, picture);
    ASSERT_FALSE(strip.raw.empty());
    std::vector<uint8_t> expected; // the oracle's rows as gray: black 0, white 255
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            expected.push_back((strip.decoded[y * rowBytes + x / 8] & (0x80 >> (x % 8))) ? 0 : 255);

    // /K -1 selects pure two-dimensional Group 4 coding, the same coding the TIFF strip used.
    Decoded fax = DecodeFixture({"/Width 37 /Height 9 /ImageMask false /BitsPerComponent 1 /ColorSpace /DeviceGray "
                                 "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 37 /Rows 9 >>",
        Text(strip.raw)});
    ASSERT_TRUE(fax.ok);
    EXPECT_EQ(fax.bitmap.samples, expected);

    // Width and height, then two zero words and three zero bytes.
    std::string pageInfo;
    BigEndian32(&pageInfo, width);
    BigEndian32(&pageInfo, height);
    BigEndian32(&pageInfo, 0);
    BigEndian32(&pageInfo, 0);
    pageInfo += std::string(3, '\0'); // flags, striping
    // Region information: width, height, two zero offsets and the combination operator, then the
    // generic region flags, then the same Group 4 data (MMR), so one encoded strip serves both the
    // fax test and the JBIG2 test.
    std::string region;
    BigEndian32(&region, width);
    BigEndian32(&region, height);
    BigEndian32(&region, 0);
    BigEndian32(&region, 0);
    region += '\0'; // combination operator OR
    region += '\x01'; // generic region flags: MMR
    region += Text(strip.raw);
    // Segments 0, 1 and 2: page information, the region, and a last segment with no data.
    std::string jbig2 = Segment(0, 48, pageInfo) + Segment(1, 39, region) + Segment(2, 49, "");
    Decoded decoded =
        DecodeFixture({"/Width 37 /Height 9 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode", jbig2});
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bitmap.samples, expected);
    // The same through an (empty) globals stream, and a damaged stream gives no image.
    Decoded withGlobals = DecodeFixture(
        {"/Width 37 /Height 9 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode /DecodeParms << "
         "/JBIG2Globals GLOBALS >>",
            jbig2, "", Replace("GLOBALS", "", "")});
    ASSERT_TRUE(withGlobals.ok);
    EXPECT_EQ(withGlobals.bitmap.samples, expected);
    Decoded broken =
        DecodeFixture({"/Width 37 /Height 9 /BitsPerComponent 1 /Filter /JBIG2Decode", jbig2.substr(0, 12)});
    EXPECT_FALSE(broken.ok);
}

} // namespace

namespace {

// Samples of `count` bytes of a seeded pattern (the same for a seed on every run).
std::string Pattern(size_t count, uint32_t seed)
{
    // Each byte is bits 16 to 23 of a linear congruential state, so a seed always gives the same
    // bytes.
    std::string out(count, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

} // namespace

// Rows read in bands of any height give the bytes of the whole image read at once: band edges, a mask resampled
// per row, a tint evaluated pixel after pixel and JPEG data decoded a scanline at a time.
TEST(PdfImageDecode, RowsInAnyBandsMatchTheWholeImage)
{
    // 37 and 23 are odd, so bands of 2, 5 and 22 leave a shorter last band (23 = 4 x 5 + 3 = 22 +
    // 1).
    const int w = 37;
    const int h = 23;
    const std::string size = "/Width " + std::to_string(w) + " /Height " + std::to_string(h) + " ";
    const std::string gray = Pattern(static_cast<size_t>(w * h), 7);
    ImageIOSamples rgb;
    std::string rgbData = Pattern(static_cast<size_t>(w * h * 3), 11);
    rgb.samples = reinterpret_cast<const uint8_t*>(rgbData.data());
    rgb.width = w;
    rgb.height = h;
    rgb.stride = static_cast<size_t>(w) * 3;
    ImageIOResult jpeg = ImageIOEncodeJPEG(rgb, 0.9);
    ASSERT_TRUE(jpeg.ok());
    // An 11 x 5 mask, smaller than the 37 x 23 image, so it is resampled on every row; 11 x 5 = 55
    // bytes.
    const std::string smask = "/Subtype /Image /Width 11 /Height 5 /BitsPerComponent 8 /ColorSpace /DeviceGray";
    const struct {
        const char* name;
        ImageFixture fixture;
    } cases[] = {
        {"4-bit Indexed RGB",
            {size + "/BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 15 <" + std::string(96, 'A') + ">]",
                Pattern(static_cast<size_t>((w + 1) / 2 * h), 3)}},
        {"RGB under /Decode with a colour key",
            {size + "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Decode [1 0 0 1 0.2 0.8] /Mask [0 120 0 255 0 255]",
                rgbData}},
        {"CMYK with a smaller soft mask turns RGB",
            {size + "/BitsPerComponent 8 /ColorSpace /DeviceCMYK /SMask MASK",
                Pattern(static_cast<size_t>(w * h * 4), 5), "", Replace("MASK", smask, Pattern(55, 9))}},
        {"a stencil /Mask over gray",
            {size + "/BitsPerComponent 8 /ColorSpace /DeviceGray /Mask MASK", gray, "",
                Replace("MASK", "/Subtype /Image /Width 9 /Height 4 /ImageMask true", Pattern(8, 13))}},
        {"a Separation evaluated per pixel",
            {size + "/BitsPerComponent 8 /ColorSpace [/Separation /Spot /DeviceRGB TINT]", gray, "",
                Replace("TINT", "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                    "{ dup 0.5 gt { dup dup } { 0 0 } ifelse }")}},
        {"DeviceN of two inks",
            {size + "/BitsPerComponent 4 /ColorSpace [/DeviceN [/A /B] /DeviceGray TINT]",
                Pattern(static_cast<size_t>(w * h), 17), "",
                Replace("TINT", "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ mul }")}},
        {"Lab", {size + "/BitsPerComponent 8 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>]", rgbData}},
        {"JPEG RGB", {size + "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode", Text(jpeg.bytes)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OpenFixture> open = OpenImageFixture(c.fixture);
        ASSERT_TRUE(open);
        PdfImageRows whole;
        // The reference: all 23 rows read in one call.
        ASSERT_TRUE(whole.Open(open->context, open->image));
        ASSERT_EQ(whole.Width(), w);
        ASSERT_EQ(whole.Height(), h);
        const size_t rowSamples = static_cast<size_t>(w) * static_cast<size_t>(whole.Components());
        std::vector<uint8_t> samples(rowSamples * h);
        std::vector<uint8_t> alpha(static_cast<size_t>(w) * h);
        ASSERT_TRUE(whole.ReadRows(h, samples.data(), alpha.data()));
        // Without alpha the buffer is cleared so that unwritten bytes are not compared.
        if (!whole.HasAlpha())
            alpha.clear();
        for (int band : {1, 2, 5, 22}) {
            SCOPED_TRACE("bands of " + std::to_string(band) + " rows");
            PdfImageRows rows;
            ASSERT_TRUE(rows.Open(open->context, open->image));
            // A fresh reader for each band height, checked to report the same layout as the
            // reference.
            ASSERT_EQ(rows.Components(), whole.Components());
            ASSERT_EQ(rows.HasAlpha(), whole.HasAlpha());
            std::vector<uint8_t> got(samples.size());
            std::vector<uint8_t> gotAlpha(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; y += band) {
                const int count = std::min(band, h - y);
                ASSERT_TRUE(rows.ReadRows(count, got.data() + rowSamples * static_cast<size_t>(y),
                    gotAlpha.data() + static_cast<size_t>(w) * static_cast<size_t>(y)));
            }
            // Once every row has been read, asking for one more row fails.
            EXPECT_FALSE(rows.ReadRows(1, got.data(), gotAlpha.data())); // no row past the last
            if (!rows.HasAlpha())
                gotAlpha.clear();
            EXPECT_EQ(got, samples);
            EXPECT_EQ(gotAlpha, alpha);
        }
    }
}

namespace {

// An image's samples with a Flate predictor applied (PDF 32000-1, 7.4.4.4), the way a writer would: PNG rows
// each led by a filter type (predictor 10 + type for 10 to 14, the five types in turn for 15), TIFF rows as
// differences from the pixel on the left. `rows` is the image's rows, ceil(columns x colors x bits / 8) bytes each.
std::string Predicted(const std::string& rows, size_t rowBytes, int predictor, int colors, int bits)
{
    // Predictor 1 means no prediction, so the rows come back unchanged.
    if (predictor == 1)
        return rows;
    // Any partial row at the end is dropped.
    const size_t height = rows.size() / rowBytes;
    std::string out;
    if (predictor == 2) {
        // The whole pixels that fit in a row's bits, counted in samples; 23 RGB pixels at 8 bits
        // give 69.
        const size_t samples =
            rowBytes * 8 / static_cast<size_t>(bits) / static_cast<size_t>(colors) * static_cast<size_t>(colors);
        const uint32_t mask = bits == 16 ? 0xFFFF : (1u << bits) - 1;
        for (size_t y = 0; y < height; ++y) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(rows.data()) + y * rowBytes;
            std::string row(rowBytes, '\0');
            // Reads sample i, most significant bits first; 16-bit samples are big-endian pairs.
            auto sample = [&](size_t i) -> uint32_t {
                if (bits == 16)
                    return static_cast<uint32_t>(in[2 * i]) << 8 | in[2 * i + 1];
                const size_t bit = i * static_cast<size_t>(bits);
                return (in[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & mask;
            };
            for (size_t i = 0; i < samples; ++i) {
                if ((i + 1) * static_cast<size_t>(bits) > rowBytes * 8)
                    break;
                // Subtracts the same component of the pixel on the left, modulo the sample size;
                // the first pixel is kept. At 8 bits, 10 then 13 become 10, 3.
                uint32_t v = (sample(i) - (i >= static_cast<size_t>(colors) ? sample(i - colors) : 0)) & mask;
                if (bits == 16) {
                    row[2 * i] = static_cast<char>(v >> 8);
                    row[2 * i + 1] = static_cast<char>(v);
                } else {
                    const size_t bit = i * static_cast<size_t>(bits);
                    row[bit / 8] = static_cast<char>(
                        static_cast<uint8_t>(row[bit / 8]) | v << (8 - bits - static_cast<int>(bit % 8)));
                }
            }
            out += row;
        }
        return out;
    }
    // Bytes a pixel, at least 1, which is the left-hand distance PNG filters use.
    const size_t bpp = std::max<size_t>(1, static_cast<size_t>(colors * bits + 7) / 8);
    std::vector<uint8_t> above(rowBytes, 0);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(rows.data()) + y * rowBytes;
        // Predictor 15 cycles rows through filter types 0 to 4; 10 to 14 use one type for every
        // row.
        const int type = predictor == 15 ? static_cast<int>(y % 5) : predictor - 10;
        out += static_cast<char>(type);
        for (size_t i = 0; i < rowBytes; ++i) {
            // a is the byte one pixel to the left, b the byte above, c the byte above-left; each
            // is 0 outside the image.
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = above[i];
            const int c = i >= bpp ? above[i - bpp] : 0;
            int predicted = 0;
            if (type == 1)
                predicted = a;
            else if (type == 2)
                predicted = b;
            else if (type == 3)
                predicted = (a + b) / 2;
            else if (type == 4) {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Paeth picks whichever of a, b and c is nearest to a + b - c, preferring a, then
                // b, on ties.
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The difference wraps modulo 256 when cut to a char.
            out += static_cast<char>(row[i] - predicted);
        }
        // The unfiltered row becomes the row above for the next one.
        std::copy(row, row + rowBytes, above.begin());
    }
    return out;
}

// zlib data of `bytes` (RFC 1950); `finished` false leaves the data open after a sync flush (no end, no checksum).
std::string Zlib(const std::string& bytes, bool finished = true)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    // deflateBound covers a finished stream; the 64 extra bytes leave room for the sync-flush
    // marker.
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends with an empty stored block and writes no checksum, so the data stays open.
    EXPECT_EQ(deflate(&z, finished ? Z_FINISH : Z_SYNC_FLUSH), finished ? Z_STREAM_END : Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Rows of a smooth picture with some noise: long runs of similar bytes (so that a small piece of data inflates
// to many bytes) that every PNG filter type changes.
std::string Picture(size_t rowBytes, size_t height, uint32_t seed)
{
    // A gentle ramp, (i x 3 + y x 5) / 4, plus noise of 0 to 3, wrapping modulo 256.
    const std::string noise = Pattern(rowBytes * height, seed);
    std::string out(rowBytes * height, '\0');
    for (size_t y = 0; y < height; ++y)
        for (size_t i = 0; i < rowBytes; ++i)
            out[y * rowBytes + i] =
                static_cast<char>((i * 3 + y * 5) / 4 + (static_cast<uint8_t>(noise[y * rowBytes + i]) % 4));
    return out;
}

struct PathResult {
    bool ok = false;
    int components = 0;
    std::vector<uint8_t> samples;
};

// The image through PdfImageRows, read in bands of 7 rows: its Flate data inflated as the rows are read (held in
// windows of `window` bytes, 0 for the usual size), or (`whole`) decoded whole by the stream reader.
PathResult ReadThrough(const std::string& pdf, bool whole, uint64_t window = 0)
{
    // Restores both settings on every return path, including the early ones.
    struct WholeScope {
        WholeScope(bool on, uint64_t window)
        {
            SetWholeFlateImagesForTesting(on);
            SetFlateWindowForTesting(window);
        }
        ~WholeScope()
        {
            SetWholeFlateImagesForTesting(false);
            SetFlateWindowForTesting(0);
        }
    } scope(whole, window);
    TempDir dir;
    const std::filesystem::path path = dir.WriteFile("image.pdf", pdf);
    PdfOpenStatus status;
    // The password "user" matches the one FlateImage::Pdf gives encrypted files.
    std::unique_ptr<PdfFile> file = PdfFile::Open(path.string(), "user", &status);
    PathResult result;
    if (!file)
        return result;
    PdfObject resources = file->PageResources(file->Page(1));
    PdfImageContext context;
    context.imageType = 7;
    PdfImageRows rows;
    if (!rows.Open(context, resources.Get("XObject").Get("Im0")))
        return result;
    result.components = rows.Components();
    const size_t rowSamples = static_cast<size_t>(rows.Width()) * static_cast<size_t>(rows.Components());
    result.samples.resize(rowSamples * static_cast<size_t>(rows.Height()));
    for (int y = 0; y < rows.Height(); y += 7) {
        // No alpha buffer is passed, so only colour samples are compared.
        if (!rows.ReadRows(
                std::min(7, rows.Height() - y), result.samples.data() + rowSamples * static_cast<size_t>(y), nullptr)) {
            // Any failing band throws away the partial samples, so a failure compares equal
            // between the two paths.
            return PathResult(); // no image, as when it does not open
        }
    }
    result.ok = true;
    return result;
}

struct FlateImage {
    int width = 0;
    int height = 0;
    int colors = 1;
    int bits = 8;
    int predictor = 1;
    std::string parms = ""; // /DecodeParms of its own ("": those of the image's layout)
    // Any colour count other than 1 or 3 is written as CMYK.
    std::string space() const { return colors == 1 ? "/DeviceGray" : colors == 3 ? "/DeviceRGB" : "/DeviceCMYK"; }
    // For example, 23 pixels x 3 colours x 1 bit = 69 bits, which rounds up to 9 bytes.
    size_t rowBytes() const { return (static_cast<size_t>(width) * colors * bits + 7) / 8; }
    std::string Entries() const
    {
        std::string entries = "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
            " /BitsPerComponent " + std::to_string(bits) + " /ColorSpace " + space() + " /Filter /FlateDecode";
        // Explicit parms replace the ones generated from the image's layout.
        if (!parms.empty())
            entries += " /DecodeParms " + parms;
        else if (predictor != 1)
            entries += " /DecodeParms << /Predictor " + std::to_string(predictor) + " /Colors " +
                std::to_string(colors) + " /BitsPerComponent " + std::to_string(bits) + " /Columns " +
                std::to_string(width) + " >>";
        return entries;
    }
    std::string Pdf(const std::string& data, int encryption = 0) const
    {
        PdfBuilder builder;
        const int image = builder.AddStream("/Type /XObject /Subtype /Image " + Entries(), data);
        builder.AddPage("/Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> >>", "");
        // A nonzero encryption is the revision passed to the builder; the user password is "user".
        return encryption ? builder.Encrypted(encryption, "user", "owner") : builder.Bytes();
    }
};

// Both paths give the same verdict and the same samples, the encoded data held in one window or in windows of
// 3000 bytes (a piece or a few each).
void ExpectSamePaths(const std::string& pdf, const std::string& what, bool expectImage)
{
    // The decode of the whole stream is the reference both windowed reads must match.
    const PathResult whole = ReadThrough(pdf, true);
    for (uint64_t window : {0, 3000}) {
        const PathResult rows = ReadThrough(pdf, false, window);
        EXPECT_EQ(rows.ok, whole.ok) << what << ", window " << window;
        EXPECT_EQ(rows.components, whole.components) << what << ", window " << window;
        // A plain true/false check, so a mismatch is reported without printing the sample vectors.
        EXPECT_TRUE(rows.samples == whole.samples) << what << ", window " << window;
        // When no image is expected, only agreement between the paths is required.
        if (expectImage) {
            EXPECT_TRUE(rows.ok) << what << ", window " << window;
        }
    }
}

} // namespace

// Flate data inflated a band of rows at a time gives what the stream decoded whole gives, for every predictor
// (none, TIFF, each PNG type and the types mixed), depth and colour count, and the expected samples.
TEST(PdfImageDecode, FlateRowsMatchTheWholeStreamForEveryPredictor)
{
    // Eight predictors x five depths x three colour counts make 120 images, each 23 wide, so low
    // depths end rows mid-byte.
    for (int predictor : {1, 2, 10, 11, 12, 13, 14, 15}) {
        for (int bits : {1, 2, 4, 8, 16}) {
            for (int colors : {1, 3, 4}) {
                FlateImage image{23, 11, colors, bits, predictor};
                const std::string samples = Picture(image.rowBytes(), 11, static_cast<uint32_t>(predictor * bits));
                const std::string pdf = image.Pdf(Zlib(Predicted(samples, image.rowBytes(), predictor, colors, bits)));
                const std::string what = "predictor " + std::to_string(predictor) + ", " + std::to_string(bits) +
                    " bits, " + std::to_string(colors) + " colours";
                ExpectSamePaths(pdf, what, true);
                // 8-bit samples come out as they are: the predictor was undone.
                if (bits == 8 && colors != 4) {
                    const PathResult rows = ReadThrough(pdf, false);
                    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), rows.samples.begin(), rows.samples.end(),
                        [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
                        << what;
                }
            }
        }
    }
    // Parameters that do not match the image's layout (its rows are cut from the predictor's rows as they come),
    // or that the stream reader takes its own way (the whole decode then decides).
    const std::string predictedRows = Predicted(Picture(75, 11, 9), 75, 15, 3, 8); // 25 RGB pixels a row
    for (const char* parms : {"<< /Predictor 15 /Colors 3 /Columns 25 >>", "<< /Predictor 12 /Colors 1 /Columns 75 >>",
             "<< /Predictor 15 /Colors 3 /Columns 7 >>", "<< /Predictor 2 /Colors 3 /Columns 25 >>",
             "<< /Predictor 15 /Colors 3 /BitsPerComponent 16 /Columns 12 >>", "<< /Predictor 15 /Colors 3 >>",
             "<< /Predictor 3 /Colors 3 /Columns 25 >>", "<< /Predictor 15.0 /Colors 3 /Columns 25 >>",
             "<< /Predictor 15 /Colors 0 /Columns 25 >>", "<< /Predictor 15 /Colors 3 /Columns -25 >>",
             "<< /Predictor 1 >>", "null", "[<< /Predictor 15 /Colors 3 /Columns 25 >>]"}) {
        // A 25 x 11 RGB image, whose layout matches the first parameter set only.
        FlateImage image{25, 11, 3, 8, 15, parms};
        ExpectSamePaths(image.Pdf(Zlib(predictedRows)), parms, false);
    }
    // Encrypted data (RC4, AES-128, AES-256) comes decrypted in its own pieces.
    FlateImage image{301, 97, 3, 8, 15};
    const std::string samples = Picture(image.rowBytes(), 97, 3);
    for (int revision : {3, 4, 6}) {
        const std::string pdf = image.Pdf(Zlib(Predicted(samples, image.rowBytes(), 15, 3, 8)), revision);
        // An empty result means the builder produced no encrypted file for the revision.
        ASSERT_FALSE(pdf.empty());
        ExpectSamePaths(pdf, "encrypted, revision " + std::to_string(revision), true);
    }
}

// Damaged Flate data gives the same verdict and samples both ways: data cut anywhere, bytes changed anywhere,
// data that ends cleanly short of the image, data exactly as long as the image followed by damage, more rows
// than the image, a wrong checksum, bytes after the data's end. Images large enough that the data inflates in
// several steps.
TEST(PdfImageDecode, DamagedFlateRowsMatchTheWholeStream)
{
    // 301 RGB pixels need 903 bytes a row; 90 one-bit pixels need (90 + 7) / 8 = 12.
    const FlateImage images[] = {{301, 97, 3, 8, 15}, {640, 130, 1, 8, 1}, {200, 150, 4, 8, 2}, {90, 400, 1, 1, 12}};
    for (const FlateImage& image : images) {
        const size_t rowBytes = image.rowBytes();
        // Three rows beyond the image, for the longer data.
        const std::string samples = Picture(rowBytes, static_cast<size_t>(image.height) + 3, 5);
        const std::string exact = Predicted(samples.substr(0, rowBytes * static_cast<size_t>(image.height)), rowBytes,
            image.predictor, image.colors, image.bits);
        const std::string longer = Predicted(samples, rowBytes, image.predictor, image.colors, image.bits);
        const std::string data = Zlib(exact);
        SCOPED_TRACE("predictor " + std::to_string(image.predictor) + ", " + std::to_string(image.width) + " x " +
            std::to_string(image.height));
        ExpectSamePaths(image.Pdf(data), "intact", true);
        ExpectSamePaths(image.Pdf(Zlib(longer)), "three rows more", true);
        ExpectSamePaths(image.Pdf(data + "trailing bytes"), "bytes after the end", true);
        std::string checksum = data;
        // The last byte belongs to the zlib checksum; the test expects the image despite the
        // change.
        checksum.back() = static_cast<char>(checksum.back() ^ 0x20);
        ExpectSamePaths(image.Pdf(checksum), "a wrong checksum", true);
        ExpectSamePaths(image.Pdf(Zlib(exact.substr(0, exact.size() - 1))), "one byte short", false);
        ExpectSamePaths(image.Pdf(Zlib(exact.substr(0, exact.size() - rowBytes / 2))), "half a row short", false);
        // Not ended: exactly the image, or a row more, then a block of a type that does not exist.
        ExpectSamePaths(image.Pdf(Zlib(exact, false) + "\xff\xff"), "the image exactly, then damage", false);
        ExpectSamePaths(image.Pdf(Zlib(longer, false) + "\xff\xff"), "rows more, then damage", false);
        ExpectSamePaths(image.Pdf(Zlib(exact, false)), "the image exactly, not ended", false);
        // The same with the damage some 12 KB later (empty stored blocks between), so that it is read in a later
        // step than the image's last row: the image exactly fails, a row more is kept.
        std::string empty;
        // Each five-byte piece is an empty, non-final stored block; 2400 of them make 12000 bytes.
        for (int i = 0; i < 2400; ++i)
            empty += std::string("\0\0\0\xff\xff", 5);
        ExpectSamePaths(image.Pdf(Zlib(exact, false) + empty + "\xff\xff"), "the image exactly, later damage", false);
        ExpectSamePaths(image.Pdf(Zlib(longer, false) + empty + "\xff\xff"), "rows more, later damage", true);
        // Half a row short or half a row more, then damage later: the half row goes out with its missing bytes
        // zero before the failure is taken.
        const size_t predicted = image.predictor >= 10 ? rowBytes + 1 : rowBytes;
        ExpectSamePaths(image.Pdf(Zlib(exact.substr(0, exact.size() - predicted / 2), false) + empty + "\xff\xff"),
            "half a row short, later damage", false);
        ExpectSamePaths(image.Pdf(Zlib(longer.substr(0, exact.size() + predicted / 2), false) + empty + "\xff\xff"),
            "half a row more, later damage", false);
        // About 40 evenly spaced cuts, starting from an empty stream.
        for (size_t cut = 0; cut < data.size(); cut += std::max<size_t>(1, data.size() / 40))
            ExpectSamePaths(image.Pdf(data.substr(0, cut)), "cut at " + std::to_string(cut), false);
        // Every cut within the last 12 bytes, where the final block and the checksum lie.
        for (size_t cut = data.size() - std::min<size_t>(data.size(), 12); cut < data.size(); ++cut)
            ExpectSamePaths(image.Pdf(data.substr(0, cut)), "cut at " + std::to_string(cut), false);
        // Starts at 2, past the two-byte zlib header.
        for (size_t at = 2; at < data.size(); at += std::max<size_t>(1, data.size() / 60)) {
            std::string damaged = data;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
            ExpectSamePaths(image.Pdf(damaged), "byte " + std::to_string(at) + " changed", false);
        }
        for (size_t at = data.size() - std::min<size_t>(data.size(), 24); at < data.size(); ++at) {
            std::string damaged = Zlib(longer);
            // Maps at to the same distance from the end of the longer data, so its last 24 bytes
            // are changed in turn.
            damaged[damaged.size() - data.size() + at] ^= 0x5A;
            ExpectSamePaths(image.Pdf(damaged), "tail byte " + std::to_string(at) + " changed", false);
        }
    }
}
