// Paints a linear gradient, a radial gradient and a Coons patch with XShade and writes them as PNG files
// for a person to look at: shadedump [folder] (default: the current folder) writes shade-linear.png,
// shade-radial.png and shade-coons.png.
#include "TiffStrips.h"
#include "XBuffer.h"
#include "XColorSpace.h"
#include "XCompressedData.h"
#include "XError.h"
#include "XGeometry.h"
#include "XPixelMap.h"
#include "XShade.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int kSize = 256;

// Builds a shade from a 256-entry table. Entry i holds from + (to - from) * i / 255 for each
// component, so entry 0 is `from` and entry 255 is `to`. From blue to orange, red runs from 0.1 at
// entry 0 to 1.0 at entry 255. The caller gets the shade, and Save releases it.
XShade* Gradient(int32_t type, const double (&from)[4], const double (&to)[4])
{
    XShade* s = new XShade;
    s->m_BBox = XRect::Infinite();
    s->m_ColorSpace = GetDeviceRGB();
    s->m_ColorSpace->Keep();
    s->m_Type = type;
    s->m_Extend[0] = s->m_Extend[1] = 1;
    s->m_UseFunction = 1;
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            s->m_Function[i][k] = from[k] + (to[k] - from[k]) * i / 255.0;
    return s;
}

// Paints the shade with the identity matrix onto a white kSize by kSize RGB map, then writes the
// map to path. The map and the shade are both released whether or not painting succeeded, so the
// shade must not be used afterwards. Only XError is caught: it prints its code and returns false.
bool Save(XShade* shade, const std::filesystem::path& path)
{
    const XIRect area{0, 0, kSize, kSize};
    XPixelMap* map = XPixelMap::Create(GetDeviceRGB(), &area, nullptr);
    map->ClearWithValue(255);
    const XMatrix identity = XMatrix::Identity();
    bool ok = true;
    try {
        shade->Paint(&identity, map, &area);
        map->WritePNG(path.c_str(), 0);
        std::printf("%s\n", path.c_str());
    } catch (const XError& e) {
        std::fprintf(stderr, "shadedump: %s failed with %d\n", path.c_str(), e.code);
        ok = false;
    }
    map->Release();
    shade->Release();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    bool ok = true;

    const double blue[4] = {0.1, 0.2, 0.8, 1};
    const double orange[4] = {1, 0.6, 0.1, 1};
    XShade* linear = Gradient(kShadeLinear, blue, orange);
    linear->SetGeometry(32, 32, 0, 224, 160, 0);
    // The &= lets each image be written even after an earlier one failed, and the exit status is 1
    // if any of them failed.
    ok &= Save(linear, folder / "shade-linear.png");

    const double white[4] = {1, 1, 1, 1};
    const double purple[4] = {0.4, 0.1, 0.5, 1};
    XShade* radial = Gradient(kShadeRadial, white, purple);
    radial->SetGeometry(100, 100, 0, 128, 128, 110);
    ok &= Save(radial, folder / "shade-radial.png");

    // One Coons patch with curved edges and a colour per corner.
    TiffStrips::BitWriter bits;
    bits.Put(0, 8);
    const int points[12][2] = {{20, 20}, {60, 100}, {40, 160}, {30, 236}, {100, 200}, {160, 250}, {236, 236},
        {200, 160}, {250, 90}, {236, 20}, {160, 60}, {90, 0}};
    for (const auto& p : points) {
        bits.Put(static_cast<uint64_t>(p[0]), 8);
        bits.Put(static_cast<uint64_t>(p[1]), 8);
    }
    const int colours[4][3] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {255, 220, 0}};
    for (const auto& c : colours)
        for (int k = 0; k < 3; ++k)
            bits.Put(static_cast<uint64_t>(c[k]), 8);
    XBuffer* buffer = new XBuffer;
    buffer->AppendData(bits.Bytes().data(), bits.Bytes().size());
    // data lives on the stack and the shade points at it, so Save, which releases the shade, runs
    // while data is still alive. The buffer is released only after that.
    XCompressedData data;
    data.buffer = buffer;
    XShade* coons = new XShade;
    coons->m_BBox = XRect::Infinite();
    coons->m_ColorSpace = GetDeviceRGB();
    coons->m_ColorSpace->Keep();
    coons->m_Type = kShadeCoonsMesh;
    coons->m_Data = &data;
    coons->m_BitsPerFlag = 8;
    coons->m_BitsPerCoordinate = 8;
    coons->m_BitsPerComponent = 8;
    coons->m_XMax = 255;
    coons->m_YMax = 255;
    for (int k = 0; k < 3; ++k)
        coons->m_ComponentMax[k] = 1;
    ok &= Save(coons, folder / "shade-coons.png");
    buffer->Release();
    return ok ? 0 : 1;
}
