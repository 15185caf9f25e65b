#pragma once

#include <cstddef>
#include <cstdint>

// The limits on what outside input may ask of the converter. Input beyond a limit takes the failure path
// of the element or file that asked for it; nothing is silently clamped to fit.
namespace XLimits {

// Largest part (ZIP entry, joined interleaved part) read into memory.
inline constexpr uint64_t kMaxPartSize = 512ull * 1024 * 1024;

// Deflate's best ratio: a 258-byte match coded in as little as two bits gives about 1032 bytes out per byte
// in. A deflated item, or an interleaved part from its pieces, declaring more output than its compressed bytes
// times this cannot be the data's.
inline constexpr int64_t kInflateRatio = 1032;
// What a deflated item may declare beyond its compressed bytes times kInflateRatio (the stream's end and block
// headers), and the most by which the last piece of an interleaved part may fall short of its declared size
// (zero-filled, as a single item's shortfall is); every other piece must give exactly its size.
inline constexpr int64_t kInflateSlack = 1 << 20;

// Most elements plus attributes one XML part may hold (about 100 bytes of tree each).
inline constexpr uint64_t kMaxXMLItems = 1ull << 24;

// Largest pixel map or decoded image, in pixels (width x height).
inline constexpr uint64_t kMaxImagePixels = 1ull << 28;

// Widest or tallest glyph bitmap rendered; larger glyphs are drawn from their outline instead.
inline constexpr int kMaxGlyphBitmapSide = 4096;

// Triangles one shading may produce per paint or per bounds computation.
inline constexpr uint64_t kMaxShadeTriangles = 4000000;

// Most cells one parsed geometry (Data, Clip, Figures) may hold; arcs expand to a line per degree.
inline constexpr int32_t kMaxGeometryCells = 1 << 24;

// Deepest nesting of page elements (Canvas in Canvas, brush content, alternate content) the interpreter follows.
inline constexpr int kMaxNestingDepth = 128;

// Longest chain of remote resource dictionaries, each naming the next as its Source.
inline constexpr int kMaxRemoteDictionaryDepth = 8;

// Work units one page may spend (element visits, glyphs, tile cells) before the rest of it is skipped.
inline constexpr uint64_t kPageWorkBudget = 5000000;

// Work units drawing a visual brush's content costs when that content lies inside other visual brushes' content:
// this factor to the power of the brushes around it (content drawn directly from the page costs only its
// elements). Each level of brushes in brushes multiplies the draws of the level below; charging deeper content
// more makes a fan-out spend the page's budget after a small part of the work its element visits alone allow.
inline constexpr uint64_t kNestedVisualWorkFactor = 4;

// Most glyphs one cluster of a Glyphs element's cluster map may claim.
inline constexpr int kMaxClusterGlyphs = 64;

// Most representations (TIFF directories) one image file may give; a file with more is refused.
inline constexpr uint32_t kMaxImageRepresentations = 1024;
// Largest em size, in device units (the font matrix times the transform, its largest row sum), of a glyph run
// handed to cairo. FreeType refuses a character size of 65536 or more on either axis (cairo then aborts when it
// resets its font caches), and an axis may reach sqrt(2) times the largest row sum: 46340 x sqrt(2) stays under
// 65536. It is also far inside cairo's 24.8 fixed point for outlines a few ems from their origin, and three
// times the largest PDF page side. Larger runs are skipped as unusable.
inline constexpr double kMaxGlyphEmSize = 46340;

// Bytes of decoded images a document keeps cached.
inline constexpr uint64_t kDecodedImageCacheBytes = 256ull * 1024 * 1024;

// Most segments one round cap, dot or round join may take (a device half width of about 4·10^6 px); a pen
// needing more draws nothing.
inline constexpr int32_t kMaxArcSegments = 4096;

// Most cells one tile may paint in the software rasteriser; more paint nothing.
inline constexpr int64_t kMaxTileCells = 1ll << 22;

// Most edges one fill, stroke or clip of the software rasteriser may make; more draw nothing.
inline constexpr int32_t kMaxRasterEdges = 1 << 22;

// Bytes the live layers (clip, mask, group, tile, knockout maps) of one software drawing context may hold.
inline constexpr uint64_t kMaxRasterLayerBytes = 1ull << 30;

// Longest stream of a PDF read whole into memory (ICC profile, function, lookup table, one decoded page content).
inline constexpr uint64_t kMaxPdfStreamBytes = 256ull * 1024 * 1024;
inline constexpr uint64_t kMaxPdfContentBytes = 256ull * 1024 * 1024;
// Bytes the images of one PDF page may decode to, counted at four bytes a pixel (the renderer holds each image as
// a 32-bit surface while it draws it, and an extracted image becomes a pixel map with alpha): a page over it is
// refused when rendered to an image, and an image over it is not extracted. A page just under it, with its
// decoded image, the page's own bitmap and the decoders' buffers, stays under 1 GB of memory in all.
inline constexpr uint64_t kMaxPdfPageImageBytes = 384ull * 1024 * 1024;
// Most components (or DeviceN colourant names) one PDF colour space may have.
inline constexpr int kMaxPdfColorComponents = 32;
// Most cells the PDF calculator's operand stack may hold, and deepest nesting of its procedures.
inline constexpr int kMaxCalculatorStack = 1000;
inline constexpr int kMaxCalculatorDepth = 100;
// Deepest chain of PDF colour spaces each naming the next as its base or alternate.
inline constexpr int kMaxPdfColorSpaceDepth = 8;

// Most periods (linear) or rings (radial) a Repeat or Reflect gradient may be expanded into on the raster road;
// a brush needing more draws nothing.
inline constexpr int64_t kMaxGradientPeriods = 4096;

// Most tile cells the raster road draws one by one under a scale of 50 or more; more go through one tile.
inline constexpr int64_t kMaxDirectTileCells = 4096;

// Largest text or rich-text file read whole to be printed into a PDF.
inline constexpr uint64_t kMaxTextFileBytes = 64ull * 1024 * 1024;

// Seconds an HTML file may take to load and print before it fails.
inline constexpr int kHtmlTimeoutSeconds = 60;

} // namespace XLimits
