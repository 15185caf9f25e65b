#pragma once

#include <filesystem>

class XPSDocument;

// Writes every page of the document (the settings' page range is not used) into a PDF through the
// CoreGraphics back-end on a PDF context of the CoreGraphics-shaped layer; no links, named destinations, outline
// or document information. Pages measure width x r / 96 by height x r / 96 points (r the document's resolution).
//
// A page that fails while drawing is kept as far as it was drawn, one that fails to load becomes a blank page of
// the size the page list gives it; each is named in one line on standard error, counted in the settings'
// failedPageCount, and the later pages are converted; the result is then false. When every page failed, or
// the PDF could not be written completely, the result is false and nothing is committed: an existing
// destination stays as it was.
bool ConvertToPDFWithCoreGraphics(XPSDocument* document, const std::filesystem::path& destination);
