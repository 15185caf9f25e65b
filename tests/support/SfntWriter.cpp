/*
 * Builds big-endian sfnt bytes. SfntBytes appends 16- and 32-bit values, SfntHead and SfntHhea
 * fill fixed-layout tables with them, and SfntFont writes a directory of each table's offset and
 * length, then the tables themselves.
 */
#include "SfntWriter.h"

#include <cstddef>

void SfntBytes::U16(int v)
{
    // The high byte comes first; a negative int such as -200 keeps its two's-complement low 16
    // bits, 0xFF38.
    data.push_back(uint8_t(v >> 8));
    data.push_back(uint8_t(v));
}

void SfntBytes::U32(uint32_t v)
{
    U16(int(v >> 16));
    U16(int(v & 0xFFFF));
}

SfntBytes SfntHead(int xMin, int yMin, int xMax, int yMax)
{
    SfntBytes head;
    head.U32(0x00010000);
    head.U32(0x00010000); // font revision
    head.U32(0); // checksum adjustment
    head.U32(0x5F0F3CF5);
    head.U16(0);
    head.U16(1000);
    for (int i = 0; i < 8; ++i)
        head.U16(0); // created, modified
    for (int v : {xMin, yMin, xMax, yMax})
        head.U16(v);
    head.U16(0); // mac style
    head.U16(8); // lowest readable size
    head.U16(2); // font direction hint
    head.U16(0); // short loca
    head.U16(0); // glyph data format
    return head;
}

SfntBytes SfntHhea(int advanceWidthMax, int numberOfHMetrics)
{
    SfntBytes hhea;
    hhea.U32(0x00010000);
    hhea.U16(800);
    hhea.U16(-200);
    hhea.U16(0);
    hhea.U16(advanceWidthMax);
    for (int i = 0; i < 3; ++i)
        hhea.U16(0); // min side bearings, x max extent
    hhea.U16(1); // caret slope rise
    for (int i = 0; i < 6; ++i)
        hhea.U16(0);
    hhea.U16(0); // metric data format
    hhea.U16(numberOfHMetrics);
    return hhea;
}

std::vector<uint8_t> SfntFont(const std::vector<std::pair<const char*, const SfntBytes*>>& tables)
{
    SfntBytes font;
    const int n = int(tables.size());
    font.U32(0x00010000);
    font.U16(n);
    font.U16(64);
    font.U16(2);
    font.U16(n * 16 - 64);
    // Table data starts after the 12-byte header and one 16-byte record per table; with 4 tables
    // the first table starts at 76.
    uint32_t offset = uint32_t(12 + 16 * n);
    for (const auto& [tag, table] : tables) {
        font.data.insert(font.data.end(), tag, tag + 4);
        font.U32(0);
        font.U32(offset);
        font.U32(uint32_t(table->data.size()));
        // Each offset advances by the table length rounded up to four, so a 54-byte table takes
        // 56, matching the zero padding written below.
        offset += uint32_t((table->data.size() + 3) & ~std::size_t(3));
    }
    for (const auto& entry : tables) {
        font.data.insert(font.data.end(), entry.second->data.begin(), entry.second->data.end());
        while (font.data.size() % 4)
            font.data.push_back(0);
    }
    return font.data;
}
