/*
 * Generates XPS page markup made of many small filled path rectangles and wraps it in packages
 * through XpsBuilder. Marks supplies the pseudo-random widths and gaps, and PathHeavyPageBody lays
 * them out row by row. The two package functions add the pages at a fixed size through AddPage.
 */
#include "PathHeavyFixture.h"

#include <cstdint>
#include <string>
#include <utility>

namespace {

constexpr int kPageWidth = 1728;
constexpr int kPageHeight = 1056;
constexpr int kMargin = 48;

// A 64-bit linear congruential generator (Knuth's MMIX constants); the high bits are used.
class Marks {
public:
    // The state starts as the seed times a fixed odd constant, plus one; each page gets its own
    // seed, index + 1.
    explicit Marks(uint64_t seed) : m_State(seed * 0x9E3779B97F4A7C15ull + 1) {}
    int Next(int low, int high)
    {
        m_State = m_State * 6364136223846793005ull + 1442695040888963407ull;
        // Takes bits 33 and up of the state and reduces them into low..high inclusive, so Next(1,
        // 6) returns 1 to 6.
        return low + static_cast<int>((m_State >> 33) % static_cast<uint64_t>(high - low + 1));
    }

private:
    uint64_t m_State;
};

} // namespace

std::string PathHeavyPageBody(int index, const PathHeavyOptions& options)
{
    static const char* const kColours[] = {"#C00000", "#0050A0", "#208020"};
    Marks marks(static_cast<uint64_t>(index) + 1);
    std::string body;
    body.reserve(static_cast<size_t>(options.rows) * static_cast<size_t>(options.marksPerRow) * 56 + 128);
    // One page in ten is drawn under a page-wide transform, as a printer's scaling puts it.
    body += index % 10 == 9 ? "<Canvas RenderTransform=\"0.96,0,0,0.96,34.56,21.12\">" : "<Canvas>";
    // With the default 40 rows the pitch is (1056 - 96) / 40 = 24, so rows sit at y = 48, 72, ...
    // 984.
    const int rowPitch = options.rows > 0 ? (kPageHeight - 2 * kMargin) / options.rows : 0;
    for (int row = 0; row < options.rows; ++row) {
        // Row 19 of page 0 takes kColours[(1 + 0) % 3], the second entry.
        const std::string fill = row % 10 == 9 ? kColours[(row / 10 + index) % 3] : "#000000";
        const int y = kMargin + row * rowPitch;
        int x = kMargin;
        for (int i = 0; i < options.marksPerRow; ++i) {
            const int width = marks.Next(1, 6);
            const int gap = marks.Next(1, 2);
            // A row stops at the first mark that would cross the right margin at 1680, so it may
            // hold fewer than marksPerRow marks.
            if (x + width > kPageWidth - kMargin)
                break;
            body += "<Path Fill=\"" + fill + "\" Data=\"M " + std::to_string(x) + "," + std::to_string(y) + " V " +
                std::to_string(y + 1) + " H " + std::to_string(x + width) + " V " + std::to_string(y) + " Z\" />";
            x += width + gap;
        }
    }
    body += "</Canvas>";
    return body;
}

namespace {

void AddPage(XpsBuilder& builder, XpsBuilder::Document& document, std::string body)
{
    XpsBuilder::Page& page = builder.AddPage(document, std::move(body));
    page.width = std::to_string(kPageWidth);
    page.height = std::to_string(kPageHeight);
}

} // namespace

XpsBuilder PathHeavyDocument(const PathHeavyOptions& options)
{
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    for (int index = 0; index < options.pages; ++index)
        AddPage(builder, document, PathHeavyPageBody(index, options));
    return builder;
}

XpsBuilder PathHeavySinglePage(int index, const PathHeavyOptions& options)
{
    std::string body;
    // With index -1 every page is generated and the shortest markup is kept, the earliest one on
    // ties; with no pages the body stays empty.
    for (int i = 0; index < 0 && i < options.pages; ++i) {
        std::string candidate = PathHeavyPageBody(i, options);
        if (body.empty() || candidate.size() < body.size())
            body = std::move(candidate);
    }
    if (index >= 0)
        body = PathHeavyPageBody(index, options);
    XpsBuilder builder;
    AddPage(builder, builder.AddDocument(), std::move(body));
    return builder;
}
