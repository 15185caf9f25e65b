// Input bytes as characters of a text page: eight bytes per character (flags, value, box), on a few lines and
// spans of four styles. The page is laid out (PostProcess) and serialised both ways (CopyText). Must never
// crash, hang or leak, and the text must be well-formed UTF-8 and UTF-16LE without lone surrogates, whatever
// values (surrogates, negative, above U+10FFFF) and boxes (inverted, huge, NaN) come in.
//
// Character record: byte 0 flags (bit 0 ends the line before it, bit 1 ends the span, bits 2-3 the span's
// style, bit 4 takes the value from the table of interesting values by byte 2); bytes 1-3 the value
// (21 bits, byte 1's bit 7 making it negative); bytes 4-7 x, y, width and height as signed bytes (width
// and height 127 stand for NaN and -128 for a huge value).

#include "XTextBuilder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

constexpr size_t kMaxInput = 64 * 1024;

const int32_t kInteresting[] = {
    -1,
    0,
    9,
    10,
    13,
    32,
    0x85,
    0xA0,
    '0',
    '7',
    'a',
    'e',
    'A',
    0x5E,
    0x60,
    0xA8,
    0xB4,
    0x2C6,
    0x2DA,
    0x131,
    0x130,
    0x5D0,
    0x5D1,
    0x627,
    0x750,
    0xFB50,
    0xFE70,
    0xFB00,
    0xFB01,
    0xFB06,
    0xE000,
    0xF8FF,
    0xD800,
    0xDBFF,
    0xDC00,
    0xDFFF,
    0xD83D,
    0xDE00,
    0xFFFF,
    0x10000,
    0x1F600,
    0x10FFFF,
    0x110000,
    INT32_MAX,
    INT32_MIN,
    0xD7,
    0xF7,
};

double Coordinate(int8_t v, double scale)
{
    if (v == 127)
        return std::numeric_limits<double>::quiet_NaN();
    if (v == -128)
        return 1e300;
    return v * scale;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    XTextStyleList styles;
    XTextStyle* style[4] = {styles.Find(nullptr, 3, 0, 0), styles.Find(nullptr, 10, 0, 0),
        styles.Find(nullptr, 14, 1, 0), styles.Find(nullptr, 10, 0, -1)};
    XTextPageBuilder b;
    XTextStyle* current = style[0];
    double lineY = 0;
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint8_t* r = data + at;
        if ((r[0] & 1) != 0) {
            b.EndLine(current);
            lineY += 12;
        } else if ((r[0] & 2) != 0) {
            b.EndSpan(current);
        }
        current = style[(r[0] >> 2) & 3];
        int32_t value;
        if ((r[0] & 16) != 0) {
            value = kInteresting[r[2] % std::size(kInteresting)];
        } else {
            value = ((r[1] & 0x1F) << 16) | (r[2] << 8) | r[3];
            if ((r[1] & 0x80) != 0)
                value = -value;
        }
        const double x = Coordinate(static_cast<int8_t>(r[4]), 1);
        const double y = lineY + Coordinate(static_cast<int8_t>(r[5]), 0.25);
        const double w = Coordinate(static_cast<int8_t>(r[6]), 0.125);
        const double h = Coordinate(static_cast<int8_t>(r[7]), 0.125);
        b.Char(value, XRect{x, y, x + w, y + h});
    }
    b.EndLine(current);

    b.page->PostProcess();
    const std::string utf8 = XTextBuilder::BufferBytes(b.page->CopyText(false));
    const std::string utf16 = XTextBuilder::BufferBytes(b.page->CopyText(true));
    if (utf8 == "<null>" || utf16 == "<null>") {
        Check(utf8 == utf16, "one encoding has text and the other none");
        return 0;
    }
    Check(XTextBuilder::IsWellFormedUTF8(utf8), "CopyText made ill-formed UTF-8");
    std::u32string decoded;
    Check(XTextBuilder::DecodeUTF16LE(utf16, &decoded), "CopyText made ill-formed UTF-16");
    Check(utf8.size() >= 2 && utf8.substr(utf8.size() - 2) == "\r\n", "the text does not end with CR LF");
    // Both encodings carry the same characters.
    std::u32string fromUtf8;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k)
            v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        fromUtf8.push_back(v);
        i += n;
    }
    Check(fromUtf8 == decoded, "UTF-8 and UTF-16 disagree");
    return 0;
}
