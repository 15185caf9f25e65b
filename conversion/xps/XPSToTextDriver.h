#pragma once

class XPSDocument;

// Writes the text of the pages of the settings' range to settings->destinationURL, UTF-16LE for output kind 3
// and UTF-8 otherwise, after the byte-order mark; pages back to back. Throws kCannotOpenOutput (-201) when the file
// cannot be opened (nothing written). A page that fails ends the file early, which still counts as success;
// a failed write or close returns false (the partial file stays).
bool ConvertDocumentToText(XPSDocument* document);
