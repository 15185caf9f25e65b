#pragma once

class XPSDocument;

// Writes the text of the pages of the settings' range to settings->destinationURL, UTF-16LE for output kind 3
// and UTF-8 otherwise, after the byte-order mark; pages back to back; on a conversion run (XPSConversionRun).
// A page that fails keeps what was collected before the failure and the pages after it are converted: false,
// with the settings' failedPageCount, and the file holds the rest. False with nothing written (an existing
// destination unchanged) when the file cannot be made (code -201), a write fails or no page could be converted.
bool ConvertDocumentToText(XPSDocument* document);
