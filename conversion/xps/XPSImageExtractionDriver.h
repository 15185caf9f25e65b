#pragma once

#include <cstdint>

class XPSDocument;

// Writes every distinct raster image drawn on the pages of the settings' range once into the folder
// settings->destinationURL, in `format` (ImageExtractionFormat), named after settings->sourceURL's file name
// and the page (the document's own page number) where the image was first drawn. A page that fails ends the
// walk, keeping the files written so far; that alone still counts as success. False when any image could not
// be written (the others are still written) or the settings are missing.
bool ExtractDocumentImages(XPSDocument* document, int32_t format);

// The ImageExtractionFormat of an output kind 4..8; -1 for any other kind.
int32_t ImageExtractionFormatForOutputKind(int32_t outputKind);
