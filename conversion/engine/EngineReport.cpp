/*
 * Reports engine failures as single lines: each line is printed to stderr and counted for the
 * calling thread. While an EngineReportScope is active on that thread, the line is also appended
 * to the scope's vector. Scopes nest by saving the thread's previous target and restoring it in
 * the destructor, so they must end in reverse order of creation on the thread that made them.
 * EngineReportCount lets a caller compare readings before and after some work to learn whether
 * anything was reported. EngineErrorText turns a numeric error code into words followed by the
 * code.
 */
#include "engine/EngineReport.h"

#include "XErrorCodes.h"

#include <cstdio>
#include <mutex>

namespace {

// The vector this thread's reports go to, or null when no scope is active; set and restored only
// by EngineReportScope.
thread_local std::vector<std::string>* t_Lines = nullptr;
// Counts every report made on this thread, with or without a scope; callers use only the
// difference between two readings.
thread_local uint64_t t_Count = 0;
// One line at a time into any vector, whichever thread reports.
std::mutex g_LinesLock;

} // namespace

std::string EngineReport(const std::filesystem::path& file, std::string_view reason)
{
    std::string line;
    // The 4 extra bytes cover the two quotes, the colon and the space placed around a non-empty
    // path.
    line.reserve(file.native().size() + reason.size() + 4);
    // With a path the line reads "/in/a.png": reason; with an empty path it is the reason alone.
    if (!file.empty()) {
        line += '"';
        line += file.native();
        line += "\": ";
    }
    line += reason;
    // Counted before printing and storing, so a line whose copy is lost to bad_alloc still counts
    // as reported for a caller comparing counts.
    ++t_Count;
    std::fprintf(stderr, "%s\n", line.c_str());
    // Printing happens whatever the scope; only the copy into the vector depends on one being
    // active.
    if (t_Lines) {
        std::lock_guard lock(g_LinesLock);
        try {
            t_Lines->push_back(line);
        } catch (const std::bad_alloc&) {
            // The line was printed; the caller's copy is lost with the memory.
        }
    }
    // Returned so the caller can reuse the exact text, also when no scope collected it.
    return line;
}

uint64_t EngineReportCount()
{
    return t_Count;
}

// Saves the current target so the destructor can restore it; passing null stops collection for
// this scope while lines still print and count.
EngineReportScope::EngineReportScope(std::vector<std::string>* lines) : m_Previous(t_Lines)
{
    t_Lines = lines;
}

EngineReportScope::~EngineReportScope()
{
    t_Lines = m_Previous;
}

std::vector<std::string>* EngineReportScope::Current()
{
    return t_Lines;
}

std::string EngineErrorText(int32_t code)
{
    namespace E = XErrorCodes;
    const char* words = nullptr;
    // Where one number has several meanings (XErrorCodes.h), the words cover them all.
    switch (code) {
    case E::kZipPartMissing: words = "a part is missing from the package"; break;
    case E::kZipEndSignature: words = "the file is not a ZIP package (no end of central directory)"; break;
    case E::kZipCentralSignature: words = "the ZIP central directory is damaged"; break;
    case E::kZipPieceMissing: words = "a piece of an interleaved part is missing"; break;
    case E::kCannotOpen: words = "the file cannot be opened or read"; break;
    case E::kZipInflateInit: words = "a package item cannot be inflated"; break;
    case E::kZipInflate: words = "a package item's compressed data is damaged"; break;
    case E::kZipMethod: words = "a package item uses an unknown compression method"; break;
    case E::kZipLocalSignature: words = "a package item's local header is damaged"; break;
    case E::kNoDocumentSequence: words = "the package names no fixed document sequence"; break;
    case E::kBadXML: words = "a syntax error in the XML markup"; break;
    case E::kNotFixedPage: words = "a page part is not a FixedPage"; break;
    case E::kFixedPageNoWidth: words = "a FixedPage without Width"; break;
    case -114: words = "an image or layer too large, or a FixedPage without Height"; break;
    case E::kWriterChannels: words = "an image of a channel count that cannot be written"; break;
    case E::kCannotWrite: words = "the image file cannot be written"; break;
    case E::kBadArgument: words = "a size or rectangle out of range"; break;
    case E::kOutOfMemory: words = "not enough memory"; break;
    case E::kNoFontLibrary: words = "no font could be loaded for a glyph run"; break;
    case E::kNoImageSource: words = "an image brush without an image"; break;
    case E::kBadImageReference: words = "an image reference or image too short to read"; break;
    case E::kJPEGXRNotDecoded: words = "a JPEG XR image, which this road does not decode"; break;
    case E::kUnknownImageKind: words = "an image of an unknown kind"; break;
    case -132: words = "damaged ZIP or filter data, or a shading that cannot be painted"; break;
    case -133: words = "damaged compressed data, or a scaler table too large"; break;
    case -134: words = "a decoder or image surface cannot be set up"; break;
    case -135: words = "a font cannot be opened, or damaged fax data"; break;
    case -146: words = "a damaged JPEG image, or a stream far longer than stated"; break;
    case -147: words = "damaged package relationships, or not enough memory for a stream"; break;
    case E::kPageIndex: words = "a page that does not exist, or a PNG image of no width"; break;
    case E::kPNGHeight: words = "a PNG image of no height"; break;
    case E::kPNGInflate: words = "damaged PNG image data"; break;
    case E::kPNGInflateShort: words = "a truncated PNG image"; break;
    case E::kPNGChunkLength: words = "a truncated PNG image (a chunk runs past the end of the data)"; break;
    case E::kPNGSignature: words = "not a PNG image"; break;
    case E::kJPEGDecode: words = "a damaged JPEG image"; break;
    case E::kRemoteDictionaryRoot: words = "a remote resource dictionary that is not one"; break;
    case E::kCannotOpenOutput: words = "the output file cannot be created"; break;
    case E::kNoMemory: words = "not enough memory for a result"; break;
    case E::kScanConvertMemory: words = "not enough memory to draw the page"; break;
    default: break;
    }
    if (!words && code <= -136 && code >= -143)
        words = "damaged fax data";
    if (!words && code <= -159 && code >= -181)
        words = "a damaged PNG image";
    // A named code gives its words and the code in parentheses, such as "damaged fax data (-140)"
    // for an unnamed -140 caught by the range above; a code matched nowhere gives just "error" and
    // the number.
    std::string text = words ? std::string(words) + " (" + std::to_string(code) + ")" : "error " + std::to_string(code);
    return text;
}
