#pragma once

#include <cstdint>

class XPSDocument;

// Writes every distinct raster image drawn on the pages of the settings' range once into the folder
// settings->destinationURL, in `format` (ImageExtractionFormat), named after settings->sourceURL's file name
// and the page (the document's own page number) where the image was first drawn; on a conversion run
// (XPSConversionRun). A page that fails keeps the files it wrote and the pages after it are converted: false,
// with the settings' failedPageCount. False also when any image could not be written (the others are still
// written), when the folder is the input file, or when the settings are missing.
bool ExtractDocumentImages(XPSDocument* document, int32_t format);

// The ImageExtractionFormat of an output kind 4..8; -1 for any other kind.
int32_t ImageExtractionFormatForOutputKind(int32_t outputKind);
