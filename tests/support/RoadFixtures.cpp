/*
 * Builds the set of XPS test documents in memory, one Fixture per drawing topic, and writes them
 * out as .xps files. Make starts each fixture with one document, and AddPage adds sized pages to
 * that document. AddFont and AddRawPart place the font and image parts that the page markup refers
 * to by part name. All rebuilds every fixture on each call, and WriteAll saves them under their
 * names.
 */
#include "RoadFixtures.h"

#include "ImageWriters.h"
#include "TestFonts.h"
#include "TtcWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace RoadFixtures {

namespace {

// The part name under which AddFont stores the font file, and the one Glyphs writes into FontUri;
// the two must match.
const char* const kFont = "/Resources/Fonts/DejaVuSans.ttf";

std::string Bytes(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// A 16 x 16 RGBA PNG: opaque red, green, blue and transparent quarters, the top-left red one cut by a white
// diagonal, so that any turn or mirror shows.
std::string AsymmetricPng()
{
    PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    // Colour type 6 is RGBA in PNG, so the rows hold four bytes a pixel: 16 x 16 x 4 = 1024 bytes
    // in all.
    spec.colorType = 6;
    std::vector<uint8_t> rows;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            // On the diagonal x == y the red quarter turns white (255, 255, 255), for example at
            // pixel (3, 3); off the diagonal it stays pure red.
            if (x < 8 && y < 8)
                r = 255, g = b = (x == y ? 255 : 0);
            else if (x >= 8 && y < 8)
                g = 160;
            else if (x < 8)
                b = 255;
            else
                a = 0;
            rows.insert(rows.end(), {r, g, b, a});
        }
    }
    return WritePng(spec, rows);
}

Fixture Make(std::string name)
{
    Fixture f{std::move(name), XpsBuilder()};
    // AddDocument comes first so that document(0), which AddPage uses, exists.
    f.builder.AddDocument();
    return f;
}

XpsBuilder::Page& AddPage(Fixture& f, std::string body, const char* width = "816", const char* height = "1056")
{
    // Pages always go into the first document; width and height are stored as strings, 816 x 1056
    // by default.
    XpsBuilder::Page& page = f.builder.AddPage(f.builder.document(0), std::move(body));
    page.width = width;
    page.height = height;
    return page;
}

void AddFont(Fixture& f)
{
    // Reads the installed DejaVu Sans file, which throws when the file is absent, and embeds its
    // bytes at kFont.
    f.builder.AddRawPart(kFont, Bytes(TestFonts::ReadFile(TestFonts::DejaVuSans())));
}

std::string Glyphs(const std::string& attributes)
{
    // The element is self-closing, so a Glyphs element with a child element, like the gradient one
    // below, has to be written out by hand.
    return std::string("<Glyphs FontUri=\"") + kFont + "\" " + attributes + "/>";
}

} // namespace

std::vector<Fixture> All()
{
    std::vector<Fixture> all;

    {
        Fixture f = Make("paths");
        // Each stroked V uses a different StrokeLineJoin so the joins can be compared; the two
        // stars are the same shape under F 0 and F 1, so the fill rules differ in the star's
        // centre.
        const std::string shapes =
            R"(<Path Data="M 60,60 L 300,60 L 300,200 L 60,200 Z" Fill="#FF3366CC"/>
               <Path Data="M 350,80 L 450,200 L 550,80" Stroke="#FF000000" StrokeThickness="18" StrokeLineJoin="Round"/>
               <Path Data="M 350,260 L 450,380 L 550,260" Stroke="#FF880000" StrokeThickness="18" StrokeLineJoin="Bevel"/>
               <Path Data="M 350,440 L 450,560 L 550,440" Stroke="#FF008800" StrokeThickness="18" StrokeLineJoin="Miter" StrokeMiterLimit="4"/>
               <Path Data="M 60,300 L 300,300" Stroke="#FF000088" StrokeThickness="6" StrokeDashArray="3 1" StrokeDashCap="Round"/>
               <Path Data="F 0 M 180,400 L 240,580 L 80,470 L 280,470 L 120,580 Z" Fill="#FFCC8800"/>
               <Path Data="F 1 M 180,620 L 240,800 L 80,690 L 280,690 L 120,800 Z" Fill="#FF8800CC"/>
               <Path Data="M 400,700 A 100,60 30 1 1 600,760" Stroke="#FF000000" StrokeThickness="4" StrokeStartLineCap="Round" StrokeEndLineCap="Round"/>)";
        AddPage(f, shapes);
        // A second page of another size, 612 x 792, so each page's own size must be used.
        AddPage(f, R"(<Path Data="M 40,40 L 572,40 L 572,752 L 40,752 Z" Stroke="#FF000000" StrokeThickness="2"/>
                      <Path Data="M 100,100 C 200,0 400,300 500,100" Stroke="#FFAA0000" StrokeThickness="10" StrokeEndLineCap="Square"/>)",
            "612", "792");
        all.push_back(std::move(f));
    }
    {
        Fixture f = Make("glyphs");
        AddFont(f);
        // The matrix 1.299, 0.75, -0.75, 1.299 is a scale of 1.5 with a turn of 30 degrees (1.5 x
        // cos 30 = 1.299, 1.5 x sin 30 = 0.75), followed by a move to 300,300.
        AddPage(f,
            Glyphs(
                R"(FontRenderingEmSize="40" OriginX="80" OriginY="120" UnicodeString="Upright Hg" Fill="#FF000000")") +
                Glyphs(
                    R"(FontRenderingEmSize="32" OriginX="600" OriginY="160" IsSideways="true" UnicodeString="Side" Fill="#FF0000AA")") +
                R"(<Canvas RenderTransform="1.299,0.75,-0.75,1.299,300,300">)" +
                Glyphs(R"(FontRenderingEmSize="30" OriginX="0" OriginY="40" UnicodeString="Turned" Fill="#FF006600")") +
                "</Canvas>" +
                R"(<Glyphs FontUri="/Resources/Fonts/DejaVuSans.ttf" FontRenderingEmSize="60" OriginX="80" OriginY="700" UnicodeString="Gradient">
                     <Glyphs.Fill><LinearGradientBrush MappingMode="Absolute" StartPoint="80,650" EndPoint="400,700">
                       <LinearGradientBrush.GradientStops><GradientStop Color="#FFFF0000" Offset="0"/><GradientStop Color="#FF0000FF" Offset="1"/></LinearGradientBrush.GradientStops>
                     </LinearGradientBrush></Glyphs.Fill></Glyphs>)");
        all.push_back(std::move(f));
    }
    {
        Fixture f = Make("images");
        f.builder.AddRawPart("/Resources/Images/a.png", AsymmetricPng());
        // Viewbox takes the whole 16 x 16 image, viewport places one copy in absolute page units,
        // and mode becomes the TileMode.
        const auto brush = [](const char* mode, const char* viewport) {
            return std::string(
                       R"(<ImageBrush ImageSource="/Resources/Images/a.png" Viewbox="0,0,16,16" ViewboxUnits="Absolute" Viewport=")") +
                viewport + R"(" ViewportUnits="Absolute" TileMode=")" + mode + "\"/>";
        };
        // The 50 x 50 Tile viewport repeats 6 times across and 4 down the 300 x 200 path. FlipXY
        // sits in a Canvas turned 30 degrees (0.866, 0.5), and the last path adds Opacity 0.5 on
        // top of the image's own alpha.
        AddPage(f,
            std::string(R"(<Path Data="M 40,40 L 240,40 L 240,240 L 40,240 Z"><Path.Fill>)") +
                brush("None", "40,40,200,200") + "</Path.Fill></Path>" +
                R"(<Path Data="M 300,40 L 600,40 L 600,240 L 300,240 Z"><Path.Fill>)" + brush("Tile", "300,40,50,50") +
                "</Path.Fill></Path>" +
                R"(<Canvas RenderTransform="0.866,0.5,-0.5,0.866,300,300"><Path Data="M 0,0 L 300,0 L 300,200 L 0,200 Z"><Path.Fill>)" +
                brush("FlipXY", "0,0,60,40") + "</Path.Fill></Path></Canvas>" +
                R"(<Path Data="M 60,700 L 360,700 L 360,1000 L 60,1000 Z" Opacity="0.5"><Path.Fill>)" +
                brush("None", "60,700,300,300") + "</Path.Fill></Path>");
        all.push_back(std::move(f));
    }
    {
        Fixture f = Make("visual");
        const std::string visual =
            R"(<VisualBrush Viewbox="0,0,20,20" ViewboxUnits="Absolute" Viewport="%V%" ViewportUnits="Absolute" TileMode="%M%"><VisualBrush.Visual>
                 <Canvas><Path Data="M 0,0 L 10,0 L 10,10 Z" Fill="#FFCC0000"/><Path Data="M 10,10 L 20,10 L 20,20 L 10,20 Z" Fill="#FF0000CC"/></Canvas>
               </VisualBrush.Visual></VisualBrush>)";
        auto make = [&](const char* viewport, const char* mode) {
            std::string s = visual;
            // Each placeholder occurs exactly once in visual; without it, find would return npos
            // and replace would throw std::out_of_range.
            s.replace(s.find("%V%"), 3, viewport);
            s.replace(s.find("%M%"), 3, mode);
            return s;
        };
        // The 40 x 40 tile repeats 10 times across and 7.5 down the 400 x 300 rectangle; the
        // triangle uses the untiled visual brush as a stroke 30 wide rather than as a fill.
        AddPage(f,
            std::string(R"(<Path Data="M 50,50 L 450,50 L 450,350 L 50,350 Z"><Path.Fill>)") +
                make("50,50,40,40", "Tile") + "</Path.Fill></Path>" +
                R"(<Path Data="M 100,500 L 600,500 L 400,800 Z" StrokeThickness="30"><Path.Stroke>)" +
                make("100,500,500,300", "None") + "</Path.Stroke></Path>");
        all.push_back(std::move(f));
    }
    {
        Fixture f = Make("gradients");
        // The gradient runs only from x 0 to x 60 across a path 200 wide, so the spread method
        // decides the colour over the remaining 140.
        auto linear = [](const char* spread, const char* opacity) {
            return std::string(
                       R"(<LinearGradientBrush MappingMode="Absolute" StartPoint="0,0" EndPoint="60,0" SpreadMethod=")") +
                spread + "\" Opacity=\"" + opacity +
                R"("><LinearGradientBrush.GradientStops><GradientStop Color="#FFFF0000" Offset="0"/><GradientStop Color="#FF0000FF" Offset="1"/></LinearGradientBrush.GradientStops></LinearGradientBrush>)";
        };
        // The ellipse with radii 40 and 30 around 100,100 lies inside the 200 x 200 square, and
        // its origin at 80,80 is off centre, so both the spread and the focus show.
        auto radial = [](const char* spread) {
            return std::string(
                       R"(<RadialGradientBrush MappingMode="Absolute" Center="100,100" GradientOrigin="80,80" RadiusX="40" RadiusY="30" SpreadMethod=")") +
                spread +
                R"("><RadialGradientBrush.GradientStops><GradientStop Color="#FFFFFF00" Offset="0"/><GradientStop Color="#FF008800" Offset="1"/></RadialGradientBrush.GradientStops></RadialGradientBrush>)";
        };
        std::string body;
        const char* spreads[] = {"Pad", "Repeat", "Reflect"};
        for (int i = 0; i < 3; ++i) {
            // Rows start at y 40, 180 and 320 (40 + i x 140); the linear fill is placed at x 40
            // and the radial fill at x 300, and only the Pad row has Opacity 0.5.
            const std::string y = std::to_string(40 + i * 140);
            body += "<Canvas RenderTransform=\"1,0,0,1,40," + y +
                "\"><Path Data=\"M 0,0 L 200,0 L 200,120 L 0,120 Z\"><Path.Fill>" +
                linear(spreads[i], i == 0 ? "0.5" : "1") + "</Path.Fill></Path></Canvas>";
            body += "<Canvas RenderTransform=\"1,0,0,1,300," + y +
                "\"><Path Data=\"M 0,0 L 200,0 L 200,200 L 0,200 Z\"><Path.Fill>" + radial(spreads[i]) +
                "</Path.Fill></Path></Canvas>";
        }
        // Gradients in a scaled Canvas.
        body +=
            R"(<Canvas RenderTransform="2,0,0,1.5,100,600"><Path Data="M 0,0 L 150,0 L 150,100 L 0,100 Z"><Path.Fill>)" +
            linear("Pad", "1") + "</Path.Fill></Path></Canvas>";
        AddPage(f, body);
        all.push_back(std::move(f));
    }
    {
        Fixture f = Make("masks");
        // A page-sized pale fill lies under everything so that transparency shows against it. The
        // mask fades from opaque at x 300 to transparent at x 600, the red rectangle's own edges,
        // and the two half-opaque squares overlap.
        AddPage(f, R"(<Path Data="M 0,0 L 816,0 L 816,1056 L 0,1056 Z" Fill="#FFDDEEFF"/>
                      <Path Data="M 300,300 L 600,300 L 600,500 L 300,500 Z" Fill="#FFFF0000">
                        <Path.OpacityMask><LinearGradientBrush MappingMode="Absolute" StartPoint="300,0" EndPoint="600,0">
                          <LinearGradientBrush.GradientStops><GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#00000000" Offset="1"/></LinearGradientBrush.GradientStops>
                        </LinearGradientBrush></Path.OpacityMask></Path>
                      <Canvas Opacity="0.5"><Path Data="M 100,600 L 400,600 L 400,800 L 100,800 Z" Fill="#FF0000FF"/>
                        <Path Data="M 250,700 L 550,700 L 550,900 L 250,900 Z" Fill="#FF00AA00"/></Canvas>)");
        all.push_back(std::move(f));
    }
    {
        Fixture f = Make("collection");
        // The #1 and #0 after the part name select a face of the collection by index, the second
        // face before the first.
        f.builder.AddRawPart("/Resources/Fonts/pair.ttc", Bytes(TtcWriter::DejaVuSansCollection()));
        AddPage(f,
            R"(<Glyphs FontUri="/Resources/Fonts/pair.ttc#1" FontRenderingEmSize="60" OriginX="60" OriginY="200" UnicodeString="Bold face" Fill="#FF000000"/>
                      <Glyphs FontUri="/Resources/Fonts/pair.ttc#0" FontRenderingEmSize="60" OriginX="60" OriginY="320" UnicodeString="Book face" Fill="#FF000000"/>)");
        all.push_back(std::move(f));
    }
    return all;
}

std::vector<std::filesystem::path> WriteAll(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> paths;
    // Every call to All builds the fixtures anew; each file is named after its fixture, for
    // example folder/paths.xps.
    for (const Fixture& f : All()) {
        paths.push_back(folder / (f.name + ".xps"));
        f.builder.writeTo(paths.back());
    }
    return paths;
}

} // namespace RoadFixtures
