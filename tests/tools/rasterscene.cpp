// rasterscene OUT.png [SCALE]: draws the software rasteriser's test scene with the software back-end into a PNG
// for a person to look at.
#include "RasterScene.h"
#include "LoadedFonts.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XPixelMap.h"
#include "raster/XMDrawingContext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    // With no output path, the usage line is printed and the exit status is 2; --help as the first
    // argument prints it and exits 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: rasterscene OUT.png: draws the test scene, %d x %d pixels, into OUT.png\n",
            RasterScene::kWidth, RasterScene::kHeight);
        return argc < 2 ? 2 : 0;
    }
    try {
        const XIRect bounds{0, 0, RasterScene::kWidth, RasterScene::kHeight};
        XPixelMapRef target(XPixelMap::Create(GetDeviceRGB(), &bounds, nullptr));
        if (!target)
            return 1;
        // Marks the target's pixels as premultiplied by alpha for the drawing below.
        target->premultiplied = 1;
        TestFonts::LoadedFonts fonts;
        XFont* font = fonts.LoadFile(TestFonts::DejaVuSans());
        {
            // The inner block ends the drawing context's life before WritePNG reads the pixels.
            std::unique_ptr<XMDrawingContext> dc = XMDrawingContext::Create(target.get());
            RasterScene::Draw(dc.get(), 1, font);
        }
        target->WritePNG(argv[1], 1);
    } catch (const XError& e) {
        std::fprintf(stderr, "rasterscene: failure %d\n", e.code);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rasterscene: %s\n", e.what());
        return 1;
    }
    return 0;
}
