#pragma once

// Pages to JPEG files without going through PDF: each page is rasterised by the software drawing back-end
// through the raster road of the page interpreter and written as a JPEG file (or, for the tools, a PNG).

#include "XPixelMap.h"

#include <filesystem>

class XPSDocument;
class XPSPage;
struct XFontCache;
struct XFontLibrary;
struct XPSLinkTarget;
struct XProgressInfo;

// Scales that fit a `width` x `height` image into a `boxWidth` x `boxHeight` box keeping its proportions, each
// making the scaled side a whole number of pixels: s = min(boxWidth / width, boxHeight / height),
// sx = floor(s x width) / width, sy = floor(s x height) / height.
struct XFitScale {
    double sx = 0;
    double sy = 0;
};
XFitScale FitScale(double width, double height, double boxWidth, double boxHeight);

// Renders a loaded page into a new white DeviceRGB pixel map (premultiplied, both resolutions the document's
// r) through XPSPage::RenderRaster on a software drawing context, under scale(r / 96) then scale(sx, sy):
// sx = sy = `scale`, or with `fit` the FitScale of the page's pixel size (width x r / 96, height x r / 96) into
// maxWidth x scale by maxHeight x scale. A map side below 1 pixel (a page Width or Height of 0, a zero or
// non-finite resolution, scale or box) throws -121 before anything is made; a map above the pixel limit
// -114. The drawing's own codes pass through. With `once` the page's markup is freed as it is drawn
// (XPSPage::RenderRaster's once) and the decoded images are bounded as XPSPageImageScope says: a caller that
// draws each page once keeps neither after it. `reuse`, a map an earlier call returned that nobody else holds,
// is drawn into again when it has the page's size, in place of a new one.
XPixelMapRef RenderToPixmap(XPSPage* page, XFontCache** fontCacheSlot, void* reserved, XFontLibrary** fontLibrarySlot,
    XPSDocument* document, XPSLinkTarget** linkTargetCursor, double maxWidth, double maxHeight, double scale, bool fit,
    XProgressInfo* progress = nullptr, bool once = false, XPixelMapRef reuse = XPixelMapRef());

// Writes the first 24 pages of `document` into `folderURL` as "<base name><n as %3ld>.JPEG" (n from 1, the base
// name the document's file name without extension, used literally), each through a temporary file renamed
// over the name only when complete and only onto an absent name or a regular file. A page that fails to load,
// render or be written gets one line on standard error and no file; the others are still written. True when
// every page was written.
bool ConvertPagesToJPEG(XPSDocument* document, const std::filesystem::path& folderURL, bool fit, double maxWidth,
    double maxHeight, double scale);
