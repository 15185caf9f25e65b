#pragma once

#include <cstdint>
#include <filesystem>

class XPSDocument;
class XCairoDrawingContext;

// Writes the pages of the settings' range, the named destinations, links, outline and document information
// into a PDF through cairo, on a conversion run (XPSConversionRun). True when every page of the range was
// converted and the PDF moved onto the destination; false, with a message on standard error, when the document
// failed as a whole (nothing written, an existing destination unchanged) or when pages failed (the PDF holds
// the rest; the settings' failedPageCount says how many). A range that asks for no page writes nothing.
bool ConvertToPDFWithCairo(XPSDocument* document, const std::filesystem::path& destination);
// Named destinations for the LinkTargets of the document's current page not yet added at their element.
void AddNamedDestinations(XPSDocument* document, XCairoDrawingContext* context);
// The document information from the core properties, dated now (UTC).
void SetPDFDocumentInfo(XPSDocument* document, XCairoDrawingContext* context);
