// A Glyphs element over DejaVuSans in a fixed package. The input is split at newlines into Indices,
// UnicodeString, BidiLevel, IsSideways, FontRenderingEmSize and "OriginX,OriginY" (missing fields are left
// out). The glyph run built from them must have only finite positions and at most 64 glyphs per cluster, and
// the element drawn on the recording device must leave every bracket balanced with finite arguments;
// otherwise abort. No crash, hang or unbounded memory for any input.
#include "FuzzMallocLimit.h"
#include "RecordingDrawingContext.h"
#include "TestFonts.h"
#include "XColorSpace.h"
#include "XError.h"
#include "XFont.h"
#include "XLimits.h"
#include "XMLNode.h"
#include "XMemoryStream.h"
#include "XPSColor.h"
#include "XPSGlyphs.h"
#include "XPSRenderState.h"
#include "XText.h"
#include "XZipArchive.h"
#include "XpsBuilder.h"
#include "ZipWriter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 64 * 1024;
const char* const kFontName = "/Resources/Fonts/DejaVuSans.ttf";

struct Fixture {
    std::string bytes;
    XZipArchive archive;
    std::unique_ptr<XPSRenderState> state;
    XFont* font = nullptr; // the first font of the state's cache, which holds it

    Fixture()
    {
        const std::vector<uint8_t> fontFile = TestFonts::ReadFile(TestFonts::DejaVuSans());
        ZipWriter writer;
        writer.Add(std::string(kFontName + 1), std::string(fontFile.begin(), fontFile.end()), 0);
        bytes = writer.Build();
        archive.SetStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        archive.ReadDirectory();
        state = std::make_unique<XPSRenderState>(&archive, nullptr, nullptr, nullptr, nullptr, nullptr);
        // One element loads the font into the state's cache for every input after it.
        RecordingDrawingContext recorder;
        state->SetDrawingContext(&recorder);
        const std::string markup = std::string("<Glyphs FontUri=\"") + kFontName +
            "\" OriginX=\"0\" OriginY=\"0\" FontRenderingEmSize=\"1\" UnicodeString=\"A\"/>";
        auto tree = std::make_unique<XMLNode>();
        XMLNode::Parse(tree.get(), markup.c_str(), markup.size());
        RunPageElement(state.get(), nullptr, tree->firstChild, XRect{0, 0, 1, 1}, "/", XMatrix::Identity());
        this->font = *state->fontCache ? (*state->fontCache)->font : nullptr;
        if (!font)
            std::abort(); // the fixed font must load
        state->SetDrawingContext(nullptr);
    }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

std::vector<std::string> Fields(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && fields.size() < 6)
            fields.emplace_back();
        else if (data[i] != 0)
            fields.back() += char(data[i]);
    }
    return fields;
}

// Clusters the run may hold at most: one per decoded character and one per byte of Indices, plus one.
size_t ClusterBound(const std::string& indices, const std::string& unicode)
{
    return indices.size() + unicode.size() + 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    Fixture& f = TheFixture();
    const std::vector<std::string> fields = Fields(data, size);
    auto field = [&](size_t i) -> const std::string* { return i < fields.size() ? &fields[i] : nullptr; };

    std::string markup = std::string("<Glyphs FontUri=\"") + kFontName + "\" Fill=\"#000000\"";
    const char* const names[] = {"Indices", "UnicodeString", "BidiLevel", "IsSideways", "FontRenderingEmSize"};
    for (size_t i = 0; i < 5; ++i) {
        if (const std::string* value = field(i))
            markup += std::string(" ") + names[i] + "=\"" + XpsBuilder::XmlEscape(*value) + "\"";
    }
    std::string originX = "0", originY = "0";
    if (const std::string* origin = field(5)) {
        const size_t comma = origin->find(',');
        originX = origin->substr(0, comma);
        originY = comma == std::string::npos ? "" : origin->substr(comma + 1);
    }
    markup +=
        " OriginX=\"" + XpsBuilder::XmlEscape(originX) + "\" OriginY=\"" + XpsBuilder::XmlEscape(originY) + "\"/>";

    RecordingDrawingContext recorder;
    recorder.checkSingularMatrices = true;
    recorder.colourComponents = [](XColorSpace* space) { return space ? space->m_Components : -1; };
    XPSRenderState& state = *f.state;
    state.SetDrawingContext(&recorder);
    state.workDone = 0;
    state.budgetReported = false;
    try {
        auto tree = std::make_unique<XMLNode>();
        XMLNode::Parse(tree.get(), markup.c_str(), markup.size());
        if (tree->firstChild)
            RunPageElement(
                &state, nullptr, tree->firstChild, XRect{0, 0, 816, 1056}, "/Documents/1/Pages/", XMatrix::Identity());
    } catch (const XError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!recorder.Finish()) {
        std::fprintf(stderr, "%s", recorder.ViolationText().c_str());
        std::abort();
    }

    // The run itself, built directly from the same fields with the cached font.
    XFont* font = f.font;
    const std::string empty;
    const std::string& indices = field(0) ? *field(0) : empty;
    const std::string& unicode = field(1) ? *field(1) : empty;
    const double fontSize = field(4) ? XPSAttributeDouble(field(4)->c_str()) : 12.0;
    state.workDone = 0;
    std::unique_ptr<XText> run;
    try {
        run = BuildGlyphRun(&state, font, field(3) && *field(3) == "true", field(2) ? XPSReadInt(field(2)->c_str()) : 0,
            field(0) ? indices.c_str() : nullptr, fontSize, XPSAttributeDouble(originX.c_str()),
            XPSAttributeDouble(originY.c_str()), field(1) ? unicode.c_str() : nullptr);
    } catch (const XError&) {
        return 0;
    }
    if (!run)
        return 0;
    if (size_t(run->count) > ClusterBound(indices, unicode) * XLimits::kMaxClusterGlyphs)
        std::abort();
    for (int32_t i = 0; i < run->count; ++i) {
        if (!std::isfinite(run->items[i].x) || !std::isfinite(run->items[i].y))
            std::abort();
    }
    return 0;
}
