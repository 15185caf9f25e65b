#pragma once

// The trace of one rendered page, shared by the xpstrace tool and the golden tests: every drawing call as the
// recording device writes it, then the page's links, then "balanced" or the checker's first complaint.

#include "RecordingDrawingContext.h"
#include "XColorSpace.h"
#include "XDestination.h"
#include "XError.h"
#include "XFont.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XShade.h"
#include "XText.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace xpstrace {

// A glyph run as the trace shows it: size, sideways flag, font matrix, then glyph:code point@x,y per item.
inline std::string DescribeText(const XText* text)
{
    char buffer[160];
    const XMatrix& m = text->fontMatrix;
    std::snprintf(buffer, sizeof buffer, "run size=%.6g sideways=%d font=[%.6g,%.6g,%.6g,%.6g]", text->fontSize,
        text->sideways, m.a, m.b, m.c, m.d);
    std::string out = buffer;
    for (int32_t i = 0; i < text->count; ++i) {
        const XTextItem& item = text->items[i];
        std::snprintf(buffer, sizeof buffer, " %d:%d@%.6g,%.6g", item.glyph, item.unicode, item.x, item.y);
        out += buffer;
    }
    return out;
}

// A gradient shading as the raster trace shows it: type, spread, extend flags, geometry, and with the colour
// table its first and last entries.
inline std::string DescribeShade(const XShade* shade)
{
    char buffer[320];
    std::snprintf(buffer, sizeof buffer, "shade type=%d spread=%d extend=%d,%d geometry=%.6g,%.6g,%.6g,%.6g,%.6g,%.6g",
        shade->m_Type, shade->m_SpreadMethod, shade->m_Extend[0], shade->m_Extend[1], shade->m_X0, shade->m_Y0,
        shade->m_R0, shade->m_X1, shade->m_Y1, shade->m_R1);
    std::string out = buffer;
    if (shade->m_UseFunction) {
        const double* a = shade->m_Function[0];
        const double* b = shade->m_Function[255];
        std::snprintf(buffer, sizeof buffer, " table=[%.6g,%.6g,%.6g,%.6g]..[%.6g,%.6g,%.6g,%.6g]", a[0], a[1], a[2],
            a[3], b[0], b[1], b[2], b[3]);
        out += buffer;
    }
    return out;
}

struct Trace {
    std::string text;
    bool balanced = false;
};

inline std::string DescribeLink(const XPSLink& link)
{
    std::string line = "link bounds=" + RecordingDrawingContext::FormatRect(&link.bounds) +
        " onPage=" + std::to_string(link.pageIndex);
    const XDestination* d = link.destination.get();
    if (!d)
        return line + " destination=none";
    line += " kind=" + std::to_string(d->kind);
    if (d->kind == XDestinationKindURI) {
        const auto* uri = static_cast<const XURIDestination*>(d);
        line += " uri=\"" + std::string(uri->uri ? uri->uri.get() : "") + "\"";
    } else if (d->kind == XDestinationKindNamed || d->kind == XDestinationKindGoto) {
        const auto* go = static_cast<const XGotoDestination*>(d);
        if (d->kind == XDestinationKindNamed) {
            const auto* named = static_cast<const XNamedDestination*>(d);
            line += named->name ? " name=\"" + std::string(named->name.get()) + "\"" : " name=none";
        }
        line += " page=" + std::to_string(go->page) + " point=(" +
            RecordingDrawingContext::FormatNumber(go->leftTop.x) + "," +
            RecordingDrawingContext::FormatNumber(go->leftTop.y) + ")";
    }
    return line;
}

// Renders page `pageNumber` (1-based) of an open document at resolution 96 on a recording device.
// `checkSingular` makes singular matrices complaints too (the interpreter tests use it). `raster` traces the
// raster road (XPSPage::RenderRaster under the resolution scale, PopClip closing masks, shadings described).
inline Trace TraceDocumentPage(XPSDocument& document, int pageNumber, bool checkSingular, bool raster = false)
{
    Trace trace;
    RecordingDrawingContext recorder;
    recorder.checkSingularMatrices = checkSingular;
    recorder.keepObjects = true; // shadings are made and freed per brush: their addresses come back
    recorder.rasterMode = raster;
    recorder.colourComponents = [](XColorSpace* space) { return space ? space->m_Components : -1; };
    recorder.describeText = [](XText* text) { return DescribeText(text); };
    if (raster) {
        recorder.namedDestinationResult = 0; // as the rasteriser answers
        recorder.describeShade = [](XShade* shade) { return DescribeShade(shade); };
    }
    XPSPage* page = nullptr;
    std::string failure;
    try {
        page = GetPageByIndex(&document, pageNumber - 1);
        // The holder's reference on the font library is dropped after the page, also on a throw.
        struct LibrarySlot {
            XFontLibrary* library = nullptr;
            ~LibrarySlot()
            {
                if (library)
                    XFontLibrary::Release(library);
            }
        } slot;
        XPSLinkTarget* cursor = document.linkTargets.get();
        if (raster) {
            const double scale = document.resolution / 96.0;
            const XMatrix matrix{scale, 0, 0, scale, 0, 0};
            page->RenderRaster(
                &document.fontCache, nullptr, &slot.library, &document, matrix, &recorder, document.progress, &cursor);
        } else {
            page->Render(&recorder, &document.fontCache, nullptr, &slot.library, &document, &cursor);
        }
    } catch (const XError& e) {
        failure = "code " + std::to_string(e.code);
    }
    trace.text = recorder.Text();
    if (page) {
        std::vector<const XPSLink*> links;
        for (const XPSLink* link = page->links.get(); link; link = link->next.get())
            links.push_back(link);
        // recorded most recent first: print in document order
        for (auto it = links.rbegin(); it != links.rend(); ++it)
            trace.text += DescribeLink(**it) + "\n";
    }
    const bool ok = recorder.Finish();
    if (!failure.empty()) {
        trace.text += failure + "\n";
    } else if (ok) {
        trace.text += "balanced\n";
        trace.balanced = true;
    } else {
        trace.text += recorder.Violations().front() + "\n";
    }
    return trace;
}

// The same for page `pageNumber` of the package at `file`, opened for this page alone.
inline Trace TracePage(const std::filesystem::path& file, int pageNumber, bool checkSingular, bool raster = false)
{
    XPSDocument document;
    if (!document.Open(file)) {
        Trace trace;
        trace.text = "cannot open " + file.string() + "\n";
        return trace;
    }
    return TraceDocumentPage(document, pageNumber, checkSingular, raster);
}

} // namespace xpstrace
