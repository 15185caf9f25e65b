/*
 * Maps a file to a type identifier string. TypeIdentifierOfFile reads up to 16 leading bytes of a
 * regular file and has TypeIdentifierOfBytes match them against fixed signatures. Only when that
 * gives nothing does it fall back to TypeIdentifierOfExtension, a case-insensitive scan of
 * kExtensions. A directory is never read and goes straight to its extension, while a RIFF/WEBP
 * header returns empty without the extension being consulted. Each function answers an empty
 * string for anything it does not recognise.
 */
#include "filetypes/TypeIdentifierOfFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A buffer shorter than the prefix never matches, so callers need no length check. A string_view
// built from a plain literal stops at its first NUL, which is why prefixes holding zero bytes are
// given explicit lengths.
bool StartsWith(const uint8_t* bytes, size_t length, std::string_view prefix)
{
    return length >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

// Extension without the dot, in lower case, paired with the identifier it yields.
struct ExtensionRow {
    const char* extension;
    const char* identifier;
};

// One common extension for each identifier the engine knows (image formats and document kinds).
constexpr ExtensionRow kExtensions[] = {
    {"jpg", "public.jpeg"},
    {"jpeg", "public.jpeg"},
    {"jpe", "public.jpeg"},
    {"tif", "public.tiff"},
    {"tiff", "public.tiff"},
    {"png", "public.png"},
    {"gif", "com.compuserve.gif"},
    {"jp2", "public.jpeg-2000"},
    {"j2k", "public.jpeg-2000"},
    {"jpf", "public.jpeg-2000"},
    {"bmp", "com.microsoft.bmp"},
    {"psd", "com.adobe.photoshop-image"},
    {"exr", "com.ilm.openexr-image"},
    {"tga", "com.truevision.tga-image"},
    {"icns", "com.apple.icns"},
    {"sgi", "com.sgi.sgi-image"},
    {"rgb", "com.sgi.sgi-image"},
    {"raw", "public.camera-raw-image"},
    {"pict", "com.apple.pict"},
    {"pct", "com.apple.pict"},
    {"mac", "com.apple.macpaint-image"},
    {"xbm", "public.xbitmap-image"},
    {"qtif", "com.apple.quicktime-image"},
    {"fax", "public.fax"},
    {"fpx", "com.kodak.flashpix.image"},
    {"ai", "com.adobe.illustrator.ai-image"},
    {"ico", "com.microsoft.ico"},
    {"pdf", "com.adobe.pdf"},
    {"rtf", "public.rtf"},
    {"rtfd", "com.apple.rtfd"},
    {"html", "public.html"},
    {"htm", "public.html"},
    {"txt", "public.plain-text"},
    {"text", "public.plain-text"},
    {"log", "com.apple.log"},
    {"crash", "com.apple.crashreport"},
    {"panic", "com.apple.panicreport"},
    {"hang", "com.apple.hangreport"},
    {"spin", "com.apple.spinreport"},
    {"aslquery", "com.apple.aslquery"},
    {"webarchive", "com.apple.webarchive"},
    {"xml", "com.microsoft.word.wordml"},
    {"doc", "com.microsoft.word.doc"},
    {"key", "com.apple.keynote.key"},
    {"ppt", "com.microsoft.powerpoint.ppt"},
    {"xls", "com.microsoft.excel.xls"},
    {"odt", "org.oasis-open.opendocument.text"},
    {"ott", "org.oasis-open.opendocument.text-template"},
    {"sxw", "org.openoffice.text"},
    {"stw", "org.openoffice.text-template"},
    {"odg", "org.oasis-open.opendocument.graphics"},
    {"otg", "org.oasis-open.opendocument.graphics-template"},
    {"odp", "org.oasis-open.opendocument.presentation"},
    {"otp", "org.oasis-open.opendocument.presentation-template"},
    {"ods", "org.oasis-open.opendocument.spreadsheet"},
    {"ots", "org.oasis-open.opendocument.spreadsheet-template"},
    {"odc", "org.oasis-open.opendocument.chart"},
    {"otc", "org.oasis-open.opendocument.chart-template"},
    {"odi", "org.oasis-open.opendocument.image"},
    {"oti", "org.oasis-open.opendocument.image-template"},
    {"odf", "org.oasis-open.opendocument.formula"},
    {"otf", "org.oasis-open.opendocument.formula-template"},
    {"odm", "org.oasis-open.opendocument.text-master"},
    {"oth", "org.oasis-open.opendocument.text-web"},
    {"docx", "org.openxmlformats.wordprocessingml.document"},
    {"docm", "org.openxmlformats.wordprocessingml.document.macroenabled"},
    {"dotx", "org.openxmlformats.wordprocessingml.template"},
    {"dotm", "org.openxmlformats.wordprocessingml.template.macroenabled"},
    {"xltx", "org.openxmlformats.spreadsheetml.template"},
    {"xltm", "org.openxmlformats.spreadsheetml.template.macroenabled"},
    {"xlsx", "org.openxmlformats.spreadsheetml.sheet"},
    {"xlsm", "org.openxmlformats.spreadsheetml.sheet.macroenabled"},
    {"pptx", "org.openxmlformats.presentationml.presentation"},
    {"pptm", "org.openxmlformats.presentationml.presentation.macroenabled"},
    {"ppsx", "org.openxmlformats.presentationml.slideshow"},
    {"ppsm", "org.openxmlformats.presentationml.slideshow.macroenabled"},
    {"potx", "org.openxmlformats.presentationml.template"},
    {"potm", "org.openxmlformats.presentationml.template.macroenabled"},
};

} // namespace

// Signatures are tried in order and the first match wins; a null pointer gives empty, and with n 0
// nothing matches.
std::string TypeIdentifierOfBytes(const uint8_t* b, size_t n)
{
    if (b == nullptr)
        return {};
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return "public.jpeg";
    if (StartsWith(b, n, "\x89PNG\r\n\x1a\n"))
        return "public.png";
    if (StartsWith(b, n, "GIF87a") || StartsWith(b, n, "GIF89a"))
        return "com.compuserve.gif";
    if (StartsWith(b, n, std::string_view("II*\0", 4)) || StartsWith(b, n, std::string_view("MM\0*", 4)))
        return "public.tiff";
    // "BM" alone is not enough: the buffer must also hold at least 14 bytes, so "BM" with n 13
    // falls through to the later checks.
    if (StartsWith(b, n, "BM") && n >= 14)
        return "com.microsoft.bmp";
    // The first signature contains NUL bytes, hence the explicit length 12.
    if (StartsWith(b, n, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) || StartsWith(b, n, "\xff\x4f\xff\x51"))
        return "public.jpeg-2000";
    if (StartsWith(b, n, "8BPS"))
        return "com.adobe.photoshop-image";
    if (StartsWith(b, n, "\x76\x2f\x31\x01"))
        return "com.ilm.openexr-image";
    if (StartsWith(b, n, "icns"))
        return "com.apple.icns";
    if (StartsWith(b, n, "%PDF-"))
        return "com.adobe.pdf";
    if (StartsWith(b, n, "{\\rtf"))
        return "public.rtf";
    return {};
}

// Only ASCII A-Z are lowered and every other byte stays, so "JPG" finds "jpg" and public.jpeg, but
// "jpg " matches nothing. Rows are scanned linearly and the first equal extension wins.
std::string TypeIdentifierOfExtension(const std::string& extension)
{
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (const ExtensionRow& row : kExtensions)
        if (lower == row.extension)
            return row.identifier;
    return {};
}

std::string TypeIdentifierOfFile(const std::filesystem::path& path)
{
    if (path.empty())
        return {};
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; such files are then refused
    // below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    std::array<uint8_t, 16> head{};
    ssize_t got = 0;
    bool folder = false;
    // Only regular files are read. Anything else sets got to -1, and folder records whether it is
    // a directory; st starts zeroed, so a failed fstat counts as neither.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = ::pread(fd, head.data(), head.size(), 0);
    else
        got = -1, folder = S_ISDIR(st.st_mode);
    ::close(fd);
    // Unreadable files and anything that is neither a regular file nor a directory give empty.
    if (got < 0 && !folder)
        return {};
    if (folder) // a package folder, such as "x.rtfd": by its extension
        got = 0;
    const size_t n = static_cast<size_t>(got);
    // A WebP header stops the lookup here, so even a WebP named "x.png" gets no identifier.
    if (n >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
        return {};
    std::string byContent = TypeIdentifierOfBytes(head.data(), n);
    if (!byContent.empty())
        return byContent;
    std::string extension = path.extension().string();
    // extension() keeps the dot, so "a." gives "." and returns empty, while "x.rtfd" gives ".rtfd"
    // and looks up "rtfd".
    if (extension.size() < 2)
        return {};
    return TypeIdentifierOfExtension(extension.substr(1));
}
