// Writes seeded random pages of brushes, to hunt for content the PDF writer or a PDF viewer cannot cope with:
// make_brush_pages FOLDER FIRST_SEED COUNT [PAGES] (PAGES pages a package, default 1) writes
// FOLDER/brush-<seed>.xps for COUNT seeds from FIRST_SEED. Each page holds one to four paths filled or stroked
// with image, visual, linear, radial or solid brushes: Viewbox and Viewport from a thousandth to a hundred
// thousand units, absolute or relative, every TileMode, brush transforms (scales, rotations, skews), opacity and
// opacity masks. The images: 4 x 4, 256 x 256, 8 x 8 with alpha, and a 32761 x 1 strip such as producers write
// for a horizontal gradient. The same seed always gives the same package.
#include "ImageWriters.h"
#include "XpsBuilder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The generator is the only state, and every helper draws from it, so the markup depends on the
// seed and on the exact order of calls: adding, removing or reordering a draw changes every later
// choice for that seed.
class BrushPages {
public:
    explicit BrushPages(uint32_t seed) : m_Random(seed) {}

    std::string Page()
    {
        std::string body;
        // Repeated entries weight the draw: 1 appears twice, so a page holds one element half the
        // time and two or four a quarter of the time each.
        const int elements = Pick<int>({1, 1, 2, 4});
        for (int i = 0; i < elements; ++i)
            body += Element();
        return body;
    }

private:
    std::mt19937 m_Random;

    template <typename T>
    T Pick(std::initializer_list<T> values)
    {
        // The index is uniform over the list positions, so a value listed twice is twice as likely
        // as one listed once.
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(m_Random));
    }
    double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_Random); }
    bool Chance(double p) { return Uniform(0, 1) < p; }
    // std::to_chars writes the shortest text that reads back to the same double, without depending
    // on the locale. Its result pointer marks the end of the written characters.
    static std::string Num(double v)
    {
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, v);
        return std::string(text, result.ptr);
    }
    // Sizes span ten orders of magnitude, from 1e-5 to 1e5, and include values between the powers
    // of ten.
    double Size() { return Pick<double>({1, 2, 10, 100, 0.5, 0.1, 0.01, 0.001, 1e-4, 1000, 1e4, 300, 0.3, 1e5, 1e-5}); }
    std::string Colour()
    {
        char text[16];
        // Produces #AARRGGBB. Alpha is 255 half the time and 128 or 0 a quarter each. The colour
        // channels take raw generator output modulo 256.
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", Pick<int>({255, 255, 128, 0}),
            static_cast<int>(m_Random() % 256), static_cast<int>(m_Random() % 256), static_cast<int>(m_Random() % 256));
        return text;
    }
    std::string Stops()
    {
        // The count is never below 2, so count - 1 is never zero. Offsets are evenly spaced from 0
        // to 1; for example, count 3 gives 0, 0.5 and 1.
        const int count = Pick<int>({2, 2, 3, 5, 256});
        std::string stops;
        for (int i = 0; i < count; ++i)
            stops += "<GradientStop Color=\"" + Colour() + "\" Offset=\"" + Num(double(i) / (count - 1)) + "\"/>";
        return stops;
    }
    std::string Transform()
    {
        // One draw chooses the case: no transform 40% of the time, then 20% each for scale plus
        // translate, scaled rotation and a general matrix. The six numbers are m11, m12, m21, m22,
        // dx, dy.
        const double k = Uniform(0, 1);
        if (k < 0.4)
            return "";
        if (k < 0.6)
            return " Transform=\"" + Num(Size()) + ",0,0," + Num(Size()) + "," + Num(Uniform(-500, 500)) + "," +
                Num(Uniform(-500, 500)) + "\"";
        if (k < 0.8) {
            // The angle's upper bound of 6.3 is just above 2π, so any rotation can occur. The
            // scale s multiplies all four matrix entries.
            const double a = Uniform(0, 6.3), s = Size();
            return " Transform=\"" + Num(s * std::cos(a)) + "," + Num(s * std::sin(a)) + "," + Num(-s * std::sin(a)) +
                "," + Num(s * std::cos(a)) + ",0,0\"";
        }
        // Each off-diagonal entry is zero half the time, so one, both or neither skew term
        // appears.
        return " Transform=\"" + Num(Size()) + "," + Num(Chance(0.5) ? 0 : Size()) + "," +
            Num(Chance(0.5) ? 0 : Size()) + "," + Num(Size()) + "," + Num(Uniform(-100, 100)) + "," +
            Num(Uniform(-100, 100)) + "\"";
    }
    std::string Rect()
    {
        // x, y, width, height. An x of -5 puts the origin left of zero; width and height come from
        // Size.
        return Num(Pick<double>({0, 0, 1, -5})) + "," + Num(Pick<double>({0, 0, 1})) + "," + Num(Size()) + "," +
            Num(Size());
    }
    std::string Units(const char* name)
    {
        return std::string(" ") + name + "Units=\"" +
            Pick<const char*>({"Absolute", "Absolute", "RelativeToBoundingBox"}) + "\"";
    }
    std::string TileMode()
    {
        return std::string(" TileMode=\"") + Pick<const char*>({"None", "Tile", "FlipX", "FlipY", "FlipXY"}) + "\"";
    }
    std::string Visual(int depth)
    {
        // Bounds the recursion: Visual(0) can reach Brush(1), Visual(1) can reach Brush(2), and
        // Visual(2) always returns a leaf path with a solid fill.
        if (depth > 1 || Chance(0.5))
            return std::string("<Path Data=\"") +
                Pick<const char*>({"M 0,0 L 10,0 10,10 Z", "M 0,0 L 1,0 1,1 0,1 Z", "M 0,0 L 100,0 100,1 0,1 Z"}) +
                "\" Fill=\"" + Colour() + "\"/>";
        // The nested brush may be a visual brush again, which calls Visual with the raised depth.
        return "<Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\"><Path.Fill>" + Brush(depth + 1) + "</Path.Fill></Path>";
    }
    std::string Brush(int depth = 0)
    {
        // Image is listed twice, so it is chosen a third of the time; each other kind is chosen a
        // sixth of the time.
        const std::string kind = Pick<const char*>({"image", "image", "visual", "linear", "radial", "solid"});
        // Opacity is drawn before branching, so every kind of brush consumes this draw. An opacity
        // of 0 is included.
        const std::string opacity = " Opacity=\"" + Num(Pick<double>({1, 1, 0.5, 0})) + "\"";
        if (kind == "image") {
            const std::string image = Pick<const char*>({"a.png", "b.png", "e.png", "strip.png"});
            // For strip.png, half the time the Viewbox covers the whole 32761 x 1 image. The extra
            // Chance draw happens only for that image.
            return "<ImageBrush ImageSource=\"/Resources/" + image + "\" Viewbox=\"" +
                (image == "strip.png" && Chance(0.5) ? std::string("0,0,32761,1") : Rect()) + "\"" + Units("Viewbox") +
                " Viewport=\"" + Rect() + "\"" + Units("Viewport") + TileMode() + Transform() + opacity + "/>";
        }
        if (kind == "visual")
            return "<VisualBrush Viewbox=\"" + Rect() + "\"" + Units("Viewbox") + " Viewport=\"" + Rect() + "\"" +
                Units("Viewport") + TileMode() + Transform() + opacity + "><VisualBrush.Visual>" + Visual(depth) +
                "</VisualBrush.Visual></VisualBrush>";
        // Spread and mapping are drawn for both gradient kinds before the branch that tells them
        // apart, and they are never drawn for solid brushes.
        const std::string spread =
            std::string(" SpreadMethod=\"") + Pick<const char*>({"Pad", "Pad", "Repeat", "Reflect"}) + "\"";
        const std::string mapping =
            std::string(" MappingMode=\"") + Pick<const char*>({"Absolute", "RelativeToBoundingBox"}) + "\"";
        if (kind == "linear")
            return "<LinearGradientBrush StartPoint=\"" + Num(Pick<double>({0, 0.5, 1})) + "," +
                Num(Pick<double>({0, 0.5})) + "\" EndPoint=\"" + Num(Chance(0.3) ? Size() : Pick<double>({0, 1})) +
                "," + Num(Chance(0.3) ? Size() : Pick<double>({0, 1})) + "\"" + mapping + spread + Transform() +
                opacity + "><LinearGradientBrush.GradientStops>" + Stops() +
                "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
        if (kind == "radial")
            return "<RadialGradientBrush Center=\"" + Num(Pick<double>({0.5, 0, 100})) + "," +
                Num(Pick<double>({0.5, 0})) + "\" GradientOrigin=\"" + Num(Pick<double>({0.5, 0, 1, 2, -1})) + "," +
                Num(Pick<double>({0.5, 0, 3})) + "\" RadiusX=\"" + Num(Size()) + "\" RadiusY=\"" + Num(Size()) + "\"" +
                mapping + spread + Transform() + opacity + "><RadialGradientBrush.GradientStops>" + Stops() +
                "</RadialGradientBrush.GradientStops></RadialGradientBrush>";
        return "<SolidColorBrush Color=\"" + Colour() + "\"" + opacity + "/>";
    }
    std::string Element()
    {
        // The shapes include slivers one unit tall or wide, a rectangle of 816 x 1056 starting at
        // the origin, and an open cubic curve.
        const std::string geometry = Pick<const char*>({"M 100,100 L 500,100 500,700 100,700 Z",
            "M 50,300 L 450,300 450,301 50,301 Z", "M 0,0 L 816,0 816,1056 0,1056 Z",
            "M 100,100 L 101,100 101,900 100,900 Z", "M 200,200 C 300,100 400,500 600,300"});
        std::string mask;
        // The mask brush is drawn before the fill or stroke brush, so it shifts every draw after
        // it.
        if (Chance(0.25))
            mask = "<Path.OpacityMask>" + Brush() + "</Path.OpacityMask>";
        std::string attributes;
        // When present, the RenderTransform only scales and never translates.
        if (Chance(0.2))
            attributes = " RenderTransform=\"" + Num(Pick<double>({1, 1, 0.5, 2, 0.01})) + ",0,0," +
                Num(Pick<double>({1, 1, 0.5, 2, 0.01})) + ",0,0\"";
        // Stroked 30% of the time, otherwise filled; both forms carry the same optional mask and
        // RenderTransform.
        if (Chance(0.3))
            return "<Path Data=\"" + geometry + "\" StrokeThickness=\"" + Num(Pick<double>({1, 5, 0.1, 50})) + "\"" +
                attributes + "><Path.Stroke>" + Brush() + "</Path.Stroke>" + mask + "</Path>";
        return "<Path Data=\"" + geometry + "\"" + attributes + "><Path.Fill>" + Brush() + "</Path.Fill>" + mask +
            "</Path>";
    }
};

// In PNG, colour type 6 is RGBA and 2 is RGB, which sets the channel count. Samples follow a
// deterministic ramp: i * salt / channels plus 85 per channel index, truncated to 8 bits. For
// example, with salt 60 and RGB, sample 4 is 80 + 85 = 165.
std::string Png(uint32_t width, uint32_t height, int colorType, uint32_t salt)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = colorType;
    const size_t channels = colorType == 6 ? 4 : 3;
    // The strip is 32761 * 1 * 3 = 98283 samples.
    std::vector<uint8_t> samples(size_t(width) * height * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * salt / channels + (i % channels) * 85);
    return WritePng(spec, samples);
}

// Succeeds only if the whole string is a number that fits in uint32_t. An empty string, a sign,
// trailing text or an overflow makes it fail.
bool ReadNumber(const char* text, uint32_t* value)
{
    const char* end = text + std::char_traits<char>::length(text);
    const auto result = std::from_chars(text, end, *value);
    return result.ec == std::errc() && result.ptr == end;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t first = 0, count = 0, pages = 1;
    // Exits with status 2 on a wrong argument count, an unparsable number, or a PAGES of 0.
    if ((argc != 4 && argc != 5) || !ReadNumber(argv[2], &first) || !ReadNumber(argv[3], &count) ||
        (argc == 5 && (!ReadNumber(argv[4], &pages) || pages == 0))) {
        std::fprintf(stderr, "usage: make_brush_pages FOLDER FIRST_SEED COUNT [PAGES]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // The images are encoded once and the same bytes are reused for every package.
    const std::vector<std::pair<std::string, std::string>> images = {{"/Resources/a.png", Png(4, 4, 2, 60)},
        {"/Resources/b.png", Png(256, 256, 2, 1)}, {"/Resources/e.png", Png(8, 8, 6, 30)},
        {"/Resources/strip.png", Png(32761, 1, 2, 7)}};
    for (uint32_t seed = first; seed < first + count; ++seed) {
        // Each seed gets a fresh generator, and its pages are drawn one after another from it, so
        // page p depends on all pages before it.
        BrushPages random(seed);
        XpsBuilder builder;
        auto& document = builder.AddDocument();
        for (uint32_t p = 0; p < pages; ++p) {
            auto& page = builder.AddPage(document, random.Page());
            // Every page gets a relationship entry for all four images, whether or not its markup
            // uses them.
            for (const auto& image : images)
                page.relationships.emplace_back(image.first, "");
        }
        // Each image part is added once per package, however many pages refer to it.
        for (const auto& [name, bytes] : images)
            builder.AddRawPart(name, bytes);
        const auto path = folder / ("brush-" + std::to_string(seed) + ".xps");
        builder.writeTo(path);
    }
    std::printf("%u packages written to %s\n", count, folder.c_str());
    return 0;
}
