#pragma once

#include <cstdint>
#include <filesystem>

class XPSDocument;
class XCairoDrawingContext;

// Writes the pages of the settings' range, the named destinations, links, outline and document information
// into a PDF through cairo. True when the PDF was written completely; false (with a message on standard
// error) when pages were asked and no complete PDF came out. A range that asks for no page is true.
bool ConvertToPDFWithCairo(XPSDocument* document, const std::filesystem::path& destination);
// Named destinations for the LinkTargets of the document's current page not yet added at their element.
void AddNamedDestinations(XPSDocument* document, XCairoDrawingContext* context);
// The document information from the core properties, dated now (UTC).
void SetPDFDocumentInfo(XPSDocument* document, XCairoDrawingContext* context);

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: after the page with the 0-based document index `pageIndex` is drawn, the cairo context is put
// into an error state, as a failing cairo operation would (-1: off).
void xpstopdf_inject_cairo_error(int64_t pageIndex);
#endif
