// xpsconvert: converts one XPS document through ConvertXPSDocument, for tests and benchmarks.
//
// xpsconvert [--kind pdf|utf8|utf16|jpeg|jpeg2000|png|tiff|bmp] [--first N] [--last M] [--resolution R]
//            [--compression none|jpeg|jpeg2000|png] [--quality Q] [--road cairo|cg] INPUT OUTPUT
// --road chooses the PDF writer: cairo (the default) or cg, the CoreGraphics-shaped layer (kind pdf only).
// OUTPUT is the PDF or text file for pdf, utf8 and utf16; for the image kinds it is an existing folder that
// receives one file per distinct image ("<INPUT's name>_Page<n>_<i>.<ext>", never replacing an existing item).
// Exit status: 0 converted, 1 the conversion failed (for the image kinds: any image could not be written) or
// pages failed ("N of M pages could not be converted; the output holds the rest", M the pages of the
// range, or of the document on the cg road), 2 bad arguments; --help prints the usage on standard output and
// exits 0.
// SIGINT, SIGTERM and SIGHUP remove the hidden temporary file of an output not yet complete.
//
// Page images through the software rasteriser (the raster road):
// xpsconvert --kind pages-jpeg INPUT FOLDER
//   ConvertXPSFileToJPEGs: the first 24 pages as "<INPUT's name>  1.JPEG" ... in FOLDER; takes no option.
// xpsconvert --kind pages-png [--resolution R] [--first N] [--last M] [--scale S] [--fit W H] INPUT FOLDER
//   each page of the range rendered by RenderToPixmap (fit off unless --fit) into FOLDER/page-NNN.png
//   (1-based); prints "page N WxH" or "page N failed: WORDS (C)" per page on standard output; exit 1 when a
//   page failed.
//
// Test hooks through the environment (numbers; unset or unreadable: off):
//   XPSCONVERT_CAIRO_ERROR_PAGE=I   break the output after drawing page index I (0-based): cairo's context
//                                   enters an error state, the text file's next write fails
//   XPSCONVERT_APPEND_FAILURE=B     make the appended PDF update fail after B bytes were written
//   XPSCONVERT_FAIL_PAGE=I          page index I throws XPSCONVERT_FAIL_CODE (default -999) when it is loaded,
//                                   or after it is drawn when XPSCONVERT_FAIL_WHILE_DRAWING=1
//   XPSCONVERT_PAGE_DELAY_MS=T      wait T ms after each page's progress (to interrupt a conversion)
//   XPSCONVERT_CANCEL_AFTER_PAGE=P  cancel the conversion when the progress of page P (1-based) is reported

#include "xps/VellumaxConversionSettings.h"

#include "xps/XPSConversionRun.h"
#include "xps/XPSPagesToJPEG.h"

#include "cairo/PdfDocumentStructure.h"
#include "engine/EngineReport.h"

#include "PlatformOutputFile.h"
#include "XError.h"
#include "XErrorCodes.h"
#include "XFontLibrarySlot.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XProgressInfo.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: xpsconvert [--kind pdf|utf8|utf16|jpeg|jpeg2000|png|tiff|bmp] [--first N] "
    "[--last M] [--resolution R] [--compression none|jpeg|jpeg2000|png] [--quality Q] [--road cairo|cg] "
    "INPUT OUTPUT\n"
    "       xpsconvert --kind pages-jpeg INPUT FOLDER\n"
    "       xpsconvert --kind pages-png [--resolution R] [--first N] [--last M] [--scale S] [--fit W H] "
    "INPUT FOLDER\n";

int Usage(const char* why)
{
    std::fprintf(stderr, "xpsconvert: %s\n%s", why, kUsage);
    return 2;
}

// The pages the road was asked to convert: the range the drivers wrote back into the settings, or, on the cg
// road (which neither uses nor writes back the range), every page of the document; 0 when the document cannot
// be opened again to count them.
int64_t PagesAsked(const VellumaxConversionSettings& settings)
{
    if (!settings.useCoreGraphics)
        return settings.endPage - settings.startPage + 1;
    XPSDocument document;
    return document.Open(settings.sourceURL) ? document.pageCount : 0;
}

bool ParseInt64(std::string_view text, int64_t& value)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& value)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

int IndexOf(std::string_view value, std::initializer_list<const char*> names)
{
    int i = 0;
    for (const char* n : names) {
        if (value == n)
            return i;
        ++i;
    }
    return -1;
}

bool Positive(double value)
{
    return std::isfinite(value) && value > 0;
}

// One page image of the pages-png kind: written through a temporary file renamed when complete.
bool WritePagePNG(const XPixelMap& map, const std::filesystem::path& destination)
{
    PlatformOutputFile output(destination);
    if (!output.IsOpen())
        return false;
    const int fd = ::dup(output.Fd());
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool written = false;
    try {
        written = map.WritePNG(file, 0);
    } catch (const XError&) {
        written = false;
    }
    written = std::fclose(file) == 0 && written;
    return written && output.Commit(PlatformOutputFile::Replace);
}

// The pages-png kind: every page of the range at resolution `resolution`, each its own PNG.
int RenderPagesToPNG(const std::string& input, const std::string& folder, double resolution, int64_t first,
    int64_t last, double scale, bool fit, double boxWidth, double boxHeight)
{
    XPSDocument document;
    if (!document.Open(input)) {
        std::fprintf(stderr, "xpsconvert: %s does not open\n", input.c_str());
        return 1;
    }
    document.SetResolution(resolution);
    XFontLibrarySlot slot;
    XPSLinkTarget* cursor = document.linkTargets.get();
    bool failed = false;
    XPixelMapRef kept; // the page map, drawn into again page after page
    for (int64_t n = first; n <= last && n <= document.pageCount; ++n) {
        int32_t code = 0;
        try {
            XPSPage* page = document.PageAt(static_cast<int32_t>(n - 1));
            page->Load();
            document.currentPage = page;
            kept = RenderToPixmap(page, &document.fontCache, nullptr, &slot.library, &document, &cursor, boxWidth,
                boxHeight, scale, fit, nullptr, true, std::move(kept));
            const XPixelMap* map = kept.get();
            char name[32];
            std::snprintf(name, sizeof name, "page-%03lld.png", static_cast<long long>(n));
            if (WritePagePNG(*map, std::filesystem::path(folder) / name))
                std::printf("page %lld %dx%d\n", static_cast<long long>(n), map->m_Width, map->m_Height);
            else
                code = XErrorCodes::kCannotWrite;
        } catch (const XError& e) {
            code = e.code;
        } catch (const std::bad_alloc&) {
            code = XErrorCodes::kOutOfMemory;
        }
        if (code != 0) {
            std::printf("page %lld failed: %s\n", static_cast<long long>(n), EngineErrorText(code).c_str());
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

void RemoveTemporaryOutput(int signal)
{
    PlatformRemoveTemporaryOutputFiles();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    VellumaxConversionSettings settings;
    settings.outputKind = 0;
    settings.resolution = 96;
    settings.pdfImageCompression = 1;
    settings.quality = static_cast<double>(0.8f);
    bool haveFirst = false, haveLast = false;
    int64_t first = 1, last = std::numeric_limits<int64_t>::max();
    std::vector<std::string> operands;
    static const int kKinds[] = {0, 2, 3, 4, 5, 6, 7, 8};
    enum class PageKind { None, JPEG, PNG } pageKind = PageKind::None;
    std::vector<std::string_view> otherOptions; // options the page kinds do not take
    bool haveScale = false, haveFit = false;
    double scale = 1, boxWidth = 0, boxHeight = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.size() > 2 && a.substr(0, 2) == "--") {
            if (i + 1 >= argc)
                return Usage("an option lacks its value");
            std::string_view v = argv[++i];
            if (a != "--kind")
                otherOptions.push_back(a);
            if (a == "--kind") {
                if (v == "pages-jpeg" || v == "pages-png") {
                    pageKind = v == "pages-jpeg" ? PageKind::JPEG : PageKind::PNG;
                    continue;
                }
                pageKind = PageKind::None;
                int k = IndexOf(v, {"pdf", "utf8", "utf16", "jpeg", "jpeg2000", "png", "tiff", "bmp"});
                if (k < 0)
                    return Usage("unknown kind");
                settings.outputKind = kKinds[k];
            } else if (a == "--scale") {
                if (!ParseDouble(v, scale) || !Positive(scale))
                    return Usage("the scale must be a positive number");
                haveScale = true;
            } else if (a == "--fit") {
                if (i + 1 >= argc)
                    return Usage("--fit takes a width and a height");
                if (!ParseDouble(v, boxWidth) || !ParseDouble(argv[++i], boxHeight) || !Positive(boxWidth) ||
                    !Positive(boxHeight))
                    return Usage("the fit box must be two positive numbers");
                haveFit = true;
            } else if (a == "--first" || a == "--last") {
                int64_t n = 0;
                if (!ParseInt64(v, n) || n < 1)
                    return Usage("page numbers start at 1");
                (a == "--first" ? first : last) = n;
                (a == "--first" ? haveFirst : haveLast) = true;
            } else if (a == "--resolution") {
                if (!ParseDouble(v, settings.resolution) || !std::isfinite(settings.resolution) ||
                    settings.resolution <= 0)
                    return Usage("the resolution must be a positive number");
            } else if (a == "--compression") {
                int c = IndexOf(v, {"none", "jpeg", "jpeg2000", "png"});
                if (c < 0)
                    return Usage("unknown compression");
                settings.pdfImageCompression = c;
            } else if (a == "--quality") {
                if (!ParseDouble(v, settings.quality) || !(settings.quality >= 0 && settings.quality <= 1))
                    return Usage("the quality lies between 0 and 1");
            } else if (a == "--road") {
                const int road = IndexOf(v, {"cairo", "cg"});
                if (road < 0)
                    return Usage("unknown road");
                settings.useCoreGraphics = road == 1;
            } else {
                return Usage("unknown option");
            }
        } else {
            operands.emplace_back(a);
        }
    }
    if (operands.size() != 2)
        return Usage("INPUT and OUTPUT are needed");
    if (pageKind == PageKind::None && (haveScale || haveFit))
        return Usage("--scale and --fit are options of the pages-png kind");
    if (pageKind == PageKind::JPEG) {
        if (!otherOptions.empty())
            return Usage("the pages-jpeg kind takes no option");
        return ConvertXPSFileToJPEGs(operands[0], operands[1]) ? 0 : 1;
    }
    if (pageKind == PageKind::PNG) {
        for (std::string_view option : otherOptions) {
            if (option != "--resolution" && option != "--first" && option != "--last" && option != "--scale" &&
                option != "--fit")
                return Usage("the pages-png kind takes --resolution, --first, --last, --scale and --fit only");
        }
        return RenderPagesToPNG(
            operands[0], operands[1], settings.resolution, first, last, scale, haveFit, boxWidth, boxHeight);
    }
    if (settings.useCoreGraphics && settings.outputKind != 0)
        return Usage("the cg road writes PDF only");
    if (haveFirst || haveLast) {
        settings.pageRangeKind = PageRangeSpan;
        settings.startPage = first;
        settings.endPage = last;
    } else {
        settings.pageRangeKind = PageRangeAll;
    }
    settings.sourceURL = operands[0];
    settings.destinationURL = operands[1];
    int64_t hook = 0;
    XPSConversionTestHooks hooks;
    if (const char* v = std::getenv("XPSCONVERT_CAIRO_ERROR_PAGE"); v && ParseInt64(v, hook) && hook >= 0)
        hooks.breakOutputAfterPage = hook;
    if (const char* v = std::getenv("XPSCONVERT_FAIL_PAGE"); v && ParseInt64(v, hook) && hook >= 0)
        hooks.failPage = hook;
    if (const char* v = std::getenv("XPSCONVERT_FAIL_CODE"); v && ParseInt64(v, hook))
        hooks.failCode = static_cast<int32_t>(hook);
    if (const char* v = std::getenv("XPSCONVERT_FAIL_WHILE_DRAWING"); v && std::string_view(v) == "1")
        hooks.failWhileDrawing = true;
    SetXPSConversionTestHooks(hooks);
    if (const char* v = std::getenv("XPSCONVERT_APPEND_FAILURE"); v && ParseInt64(v, hook) && hook >= 0)
        SetPdfAppendFailureForTesting(hook);
    int64_t delay = 0;
    int64_t cancelPage = 0;
    if (const char* v = std::getenv("XPSCONVERT_PAGE_DELAY_MS"); !v || !ParseInt64(v, delay))
        delay = 0;
    if (const char* v = std::getenv("XPSCONVERT_CANCEL_AFTER_PAGE"); !v || !ParseInt64(v, cancelPage))
        cancelPage = 0;
    ProgressCallbackInfo callback;
    XProgressInfo progress;
    if (delay > 0 || cancelPage > 0) {
        callback.onPage = [delay, cancelPage, &progress](long page) {
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (cancelPage > 0 && page == cancelPage)
                progress.cancel = 1;
        };
        progress.callback = &callback;
        settings.progress = &progress;
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, RemoveTemporaryOutput);
    // A tool owns every cairo object of its process.
    pdf_allow_static_reset(true);
    if (ConvertXPSDocument(&settings, nullptr))
        return 0;
    if (settings.failedPageCount > 0) {
        const int64_t asked = PagesAsked(settings);
        if (asked > 0)
            std::fprintf(stderr, "%lld of %lld pages could not be converted; the output holds the rest\n",
                static_cast<long long>(settings.failedPageCount), static_cast<long long>(asked));
        else
            std::fprintf(stderr, "%lld pages could not be converted; the output holds the rest\n",
                static_cast<long long>(settings.failedPageCount));
    }
    return 1;
}
