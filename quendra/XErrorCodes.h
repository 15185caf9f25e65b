#pragma once

#include <cstdint>

#include "imageio/WebPCodes.h"

// Every failure code the libraries throw as an XError, named once. The numbers are part of the contract:
// they are printed ("Error Code : %d"), kept as a document's last error and compared by callers, so they
// never move (tests/quendra/XErrorCodesTest.cpp guards them). Several places give one number different
// meanings; each meaning has its own name, and the comment says where it comes from.
namespace XErrorCodes {

// ZIP package (XZipArchive).
inline constexpr int32_t kZipPartMissing = -95; // neither the part nor its first piece is in the package
inline constexpr int32_t kZipEndSignature = -97; // the end-of-central-directory record lacks its signature
inline constexpr int32_t kZipCentralSignature = -98; // a central-directory record lacks its signature
inline constexpr int32_t kZipPieceMissing = -99; // a piece after the first of an interleaved part is missing
inline constexpr int32_t kZipInflateInit = -102; // the inflater of an item could not be set up
inline constexpr int32_t kZipInflate = -103; // an item's deflated data is damaged
inline constexpr int32_t kZipMethod = -105; // an item's compression method is neither 0 nor 8
inline constexpr int32_t kZipLocalSignature = -106; // an item's local header lacks its signature
inline constexpr int32_t kZip64LocatorMissing = -131; // the ZIP64 end locator is missing
inline constexpr int32_t kZipDamaged = -132; // damaged ZIP data or an unusable size or offset
inline constexpr int32_t kZip64EndSignature = -133; // the ZIP64 end record lacks its signature

// Files and streams (XFileStream, XStream, XMemoryStream).
inline constexpr int32_t kCannotOpen = -101; // a file cannot be opened or read (also a package without stream)
inline constexpr int32_t kStreamTooLong = -146; // 100 MiB read while the data exceeds 200 times its expected length
inline constexpr int32_t kExtractNoMemory = -147; // ExtractStreamData: the copy cannot be allocated
inline constexpr int32_t kNoMemory = -202; // a stream's, text's or document's result cannot be allocated
inline constexpr int32_t kCannotOpenOutput = -201; // the text converter's output file cannot be created

// Package and pages (XPSDocument, XPSPage, XPSCoreProperties, XPSResourceDictionary).
inline constexpr int32_t kNoDocumentSequence = -108; // "/_rels/.rels" names no fixed document sequence start part
inline constexpr int32_t kPageIndex = -160; // a page index past the last page, or negative
inline constexpr int32_t kNotFixedPage = -112; // a page part's root is not FixedPage
inline constexpr int32_t kFixedPageNoWidth = -113; // a FixedPage without Width
inline constexpr int32_t kFixedPageNoHeight = -114; // a FixedPage without Height
inline constexpr int32_t kRelationshipsRoot = -147; // the package relationships' root is not Relationships
inline constexpr int32_t kRemoteDictionaryRoot = -191; // a remote resource dictionary's root is not ResourceDictionary

// XML (XMLNode).
inline constexpr int32_t kBadXML = -111; // a syntax error in XML markup

// Pixel maps, painting and their writers (XPixelMap, XPaint, XPixelMapWriters).
inline constexpr int32_t kImageTooLarge = -114; // a row or a whole pixel map too large ("overly wide image")
inline constexpr int32_t kWriterChannels = -115; // a writer is given a channel count it cannot write
inline constexpr int32_t kCannotWrite = -117; // an image file cannot be opened, compressed or written
inline constexpr int32_t kBadArgument = -121; // a negative size, or a run or rectangle outside the map
inline constexpr int32_t kOutOfMemory = -122; // a buffer, path, text, hash table or font table cannot grow

// Page interpreter: fonts and image brushes (XPSGlyphs, XPSTileBrush).
inline constexpr int32_t kNoFontLibrary = -124; // no archive or font library to load a glyph run's font with
inline constexpr int32_t kNoImageSource = -126; // an ImageBrush without ImageSource, or nothing to read it from
inline constexpr int32_t kBadImageReference = -127; // "{ColorConvertedBitmap" without a part, or an image under 8 bytes
inline constexpr int32_t kUnknownImageKind = -129; // an image's first bytes match no known image kind
inline constexpr int32_t kJPEGXRNotDecoded = -128; // a JPEG XR image on the raster road, which does not decode it

// Shadings (XShade).
inline constexpr int32_t kShadeUnpaintable = -132; // a shading type that cannot be painted or bounded (2, unknown)

// Decode filters (XRunLengthDecode, XFlateDecode, XPredictDecode, XDCTDecode).
inline constexpr int32_t kRunLengthTruncated = -132; // RunLength data ends after a repeat header
inline constexpr int32_t kFilterDataDamaged =
    -133; // RunLength literal cut short, zlib data error, predictor row too large
inline constexpr int32_t kFlateInit = -134; // inflateInit fails
inline constexpr int32_t kDCTDecode = -146; // libjpeg reports an error, or the image is too large

// CCITT fax (XCCITTFaxDecode).
inline constexpr int32_t kFax1DExtension = -135; // one-dimensional row: uncompressed-mode extension code
inline constexpr int32_t kFax1DInvalidRun = -136; // one-dimensional row: invalid run code
inline constexpr int32_t kFax1DRunTooLong = -137; // one-dimensional row: run extends beyond Columns
inline constexpr int32_t kFaxHorizontalExtension = -138; // horizontal mode: uncompressed-mode extension code
inline constexpr int32_t kFaxHorizontalInvalidRun = -139; // horizontal mode: invalid run code
inline constexpr int32_t kFaxHorizontalRunTooLong = -140; // horizontal mode: run extends beyond Columns
inline constexpr int32_t kFax2DExtension = -141; // two-dimensional row: uncompressed-mode extension code
inline constexpr int32_t kFax2DInvalidMode = -142; // two-dimensional row: invalid mode code
inline constexpr int32_t kFax2DUnexpected = -143; // two-dimensional row: other unexpected code; also bad Columns

// Fonts (XFont).
inline constexpr int32_t kFontCannotOpen = -135; // FreeType cannot open the face

// PNG (XPNGDecoder).
inline constexpr int32_t kPNGHeaderLength = -159; // IHDR's length is not 13
inline constexpr int32_t kPNGWidth = -160; // width 0 or with its top bit set
inline constexpr int32_t kPNGHeight = -161; // height 0 or with its top bit set
inline constexpr int32_t kPNGBitDepth = -162; // bit depth not 1, 2, 4, 8 or 16
inline constexpr int32_t kPNGRGBDepth = -163; // colour type 2 below 8 bits
inline constexpr int32_t kPNGPaletteDepth = -164; // colour type 3 above 8 bits
inline constexpr int32_t kPNGGrayAlphaDepth = -165; // colour type 4 below 8 bits
inline constexpr int32_t kPNGRGBADepth = -166; // colour type 6 below 8 bits
inline constexpr int32_t kPNGColourType = -167; // colour type other than 0, 2, 3, 4, 6
inline constexpr int32_t kPNGCompression = -168; // compression method not 0
inline constexpr int32_t kPNGFilter = -169; // filter method not 0
inline constexpr int32_t kPNGInterlace = -170; // interlace method 2 or above
inline constexpr int32_t kPNGTransparency = -171; // tRNS chunk of the wrong length
inline constexpr int32_t kPNGInflate = -172; // damaged image data (zlib wrapper or deflate stream)
inline constexpr int32_t kPNGInflateFull = -173; // image data goes on after the output is full
inline constexpr int32_t kPNGInflateShort = -174; // image data ends before the output is full
inline constexpr int32_t kPNGSignature = -175; // signature wrong, or pHYs of the wrong length
inline constexpr int32_t kPNGFirstChunkLength = -176; // the first chunk is too long
inline constexpr int32_t kPNGFirstChunkType = -177; // the first chunk is not IHDR
inline constexpr int32_t kPNGInflateInit = -178; // the inflater cannot be set up
inline constexpr int32_t kPNGChunkLength = -179; // a chunk length beyond the data
inline constexpr int32_t kPNGInflateEnd = -180; // the inflater cannot be ended
inline constexpr int32_t kPNGPixelMap = -181; // the pixel map cannot be made

// JPEG (XJPEGDecoder) and JPEG XR (XJPEGXRDecoder).
inline constexpr int32_t kJPEGDecode = -182; // libjpeg reports an error, too many pixels or scans
inline constexpr int32_t kJPEGComponents = -183; // output components other than 1, 3 or 4
inline constexpr int32_t kJXRNoTemporaryFile = -301; // no temporary file could be made for the helper
inline constexpr int32_t kJXRShortWrite = -302; // the temporary file took fewer bytes than given

// Image scaling (XScale).
inline constexpr int32_t kScaleNoMemory =
    -133; // a weight table or the row ring cannot be allocated, or a list overflows

// Software back-end (XClippingsContext, XMDrawingContext).
inline constexpr int32_t kScanConvertMemory = 121; // positive: the coverage buffers or edge arrays cannot be allocated
inline constexpr int32_t kRasterLayerTooLarge = -114; // a layer beyond the layer-byte limit, or one Create refuses

// Cairo back-end (XCairoDrawingContext).
inline constexpr int32_t kImageSurface = -134; // an image surface cannot be made for a pixel map

// WebP file adapters (platform/imageio/WebPAdapters.h), returned rather than thrown.
inline constexpr int32_t kWebPPictureInit = WebPCodes::kPictureInit;
inline constexpr int32_t kWebPInvalidConfig = WebPCodes::kInvalidConfig;
inline constexpr int32_t kWebPInputUnreadable = WebPCodes::kInputUnreadable;
inline constexpr int32_t kWebPOutputNotMade = WebPCodes::kOutputNotMade;
inline constexpr int32_t kWebPEncodeFailed = WebPCodes::kEncodeFailed;
inline constexpr int32_t kWebPWriteFailed = WebPCodes::kWriteFailed;
inline constexpr int32_t kWebPDecoderConfig = WebPCodes::kDecoderConfig;
inline constexpr int32_t kWebPHeaderUnreadable = WebPCodes::kHeaderUnreadable;
inline constexpr int32_t kWebPDecodeOrWrite = WebPCodes::kDecodeOrWrite;

// PDF to text (XPDFToTextConverter).
inline constexpr int32_t kPDFToTextOpen = 301; // positive: the PDF cannot be opened (damaged, or not a PDF)

} // namespace XErrorCodes
