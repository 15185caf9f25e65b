// topdf (--images|--text|--files) ITEM... OUTPUT [--merge] [--outline] [--page W H] [--landscape]
//
// Runs one of the engine's to-PDF jobs over the items: OUTPUT is the folder of the per-file PDFs, or the merged
// PDF with --merge. --page gives the page or paper size in points (default A4, 595 x 842; margins of 36);
// --outline adds an outline entry per file to a merged --files job. With --files each item's kind comes from
// the file: HTML, PDF, an image, else text. Exit status 0 when the job succeeded, 1 when it failed or refused any
// item (one line on standard error each), 2 for bad arguments; --help prints the usage on standard output.
//
// Two programs are built from this file. `topdf` itself runs a --files job whose items are all PDF files (a
// merge of PDF files, or their pages rewritten one file each): it links qpdf and the PDF writing only, so that
// such a job starts without mapping cairo, the image codecs, FreeType or fontconfig. Every other job it hands,
// with the same arguments, to the program built with VELLUMAX_TOPDF_ALL_JOBS beside it (execv: same process,
// same standard streams and exit status), which runs every job.
//
// In that program the Qt and Pango libraries are loaded only by the jobs that need them, each through a module
// beside the program: the text printer (Pango) and the HTML reader of the text road (Qt Gui) for a job with text
// items, the HTML printer (Qt WebEngine) for one with HTML items. A merge of images starts and ends without them.

#include "engine/topdf/FilesToPDF.h"
#include "engine/topdf/HTMLToPDF.h"
#include "filetypes/TypeIdentifierOfFile.h"
#ifdef VELLUMAX_TOPDF_ALL_JOBS
#include "PlatformLibrary.h"
#include "engine/images/ImageConversion.h"
#include "engine/text/TextToPDF.h"
#include "engine/topdf/ImagesToPDF.h"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#if defined(VELLUMAX_TOPDF_ALL_JOBS) && defined(VELLUMAX_HAS_WEBPRINT)
// WebEngine's teardown frees with a mismatched delete under AddressSanitizer, and it and fontconfig keep blocks
// until exit: those two libraries only, never our code.
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "detect_leaks=1:new_delete_type_mismatch=0";
}
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: topdf (--images|--text|--files) ITEM... OUTPUT [--merge] [--outline] [--page W H] [--landscape]\n";

int Usage(const char* why)
{
    std::fprintf(stderr, "topdf: %s\n%s", why, kUsage);
    return 2;
}

bool ParseSize(const char* text, double* value)
{
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, *value);
    return error == std::errc() && last == end && std::isfinite(*value) && *value > 0;
}

#ifdef VELLUMAX_TOPDF_ALL_JOBS
int32_t FileTypeOf(const fs::path& file)
{
    if (IsHTMLFile(file))
        return 4;
    if (TypeIdentifierOfFile(file) == "com.adobe.pdf")
        return 3;
    if (ImageFormatOfImageSource(file) != 0)
        return 1;
    return 2;
}
#else
// Whether FileTypeOf of the program of every job gives the file "FileType" 3 (PDF).
bool IsPDFItem(const fs::path& file)
{
    return !IsHTMLFile(file) && TypeIdentifierOfFile(file) == "com.adobe.pdf";
}
#endif

struct Arguments {
    std::string mode;
    std::vector<fs::path> items;
    std::vector<int32_t> kinds; // --files: each item's "FileType" (FileTypeOf), read once
    fs::path output;
    bool merge = false;
    bool outline = false;
    bool landscape = false;
    double width = 595;
    double height = 842;
};

constexpr double kMargin = 36;

FilesToPDFConversionOptions FilesOptions(const Arguments& a)
{
    FilesToPDFConversionOptions options;
    options.saveAsSinglePDF = a.merge;
    options.addOutline = a.outline;
    options.pageWidth = a.width;
    options.pageHeight = a.height;
    options.leftMargin = options.rightMargin = options.topMargin = options.bottomMargin = kMargin;
    options.orientation = a.landscape ? 1 : 0;
    options.pageSizeMode = 1;
    options.imageFormat = 4;
    options.imageQuality = 0.9;
    for (size_t i = 0; i < a.items.size(); ++i) {
        PDFSourceItem item;
        item.filePath = a.items[i];
        item.fileType = a.kinds[i];
        options.sourceItems.push_back(item);
    }
    options.destinationURL = a.output;
    return options;
}

// `file` in this program's own folder, or an empty path when the program's path cannot be read (`error` says why).
fs::path BesideThisProgram(const char* file, std::error_code& error)
{
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program.parent_path() / file;
}

#ifdef VELLUMAX_TOPDF_ALL_JOBS
// Only a --files job prints HTML items through the printer; the text job reads HTML as styled text.
[[maybe_unused]] bool HasHtmlItem(const Arguments& a)
{
    if (a.mode != "--files")
        return false;
    return std::find(a.kinds.begin(), a.kinds.end(), 4) != a.kinds.end();
}

bool RunJob(const Arguments& a)
{
    if (a.mode == "--images") {
        ImagesToPDFConversionOptions options;
        options.saveAsSinglePDF = a.merge;
        options.pageSizeMode = 1;
        options.pageWidth = a.width;
        options.pageHeight = a.height;
        options.leftMargin = options.rightMargin = options.topMargin = options.bottomMargin = kMargin;
        options.orientation = a.landscape ? 1 : 0;
        options.imageFormat = 4;
        options.imageQuality = 0.9;
        for (const fs::path& path : a.items) {
            PDFSourceItem item;
            item.filePath = path;
            options.sourceItems.push_back(item);
        }
        options.destinationURL = a.output;
        return ConvertImagesToPDF(&options);
    }
    if (a.mode == "--text") {
        TextToPDFConversionOptions options;
        options.saveAsSinglePDF = a.merge;
        options.pageWidth = a.width;
        options.pageHeight = a.height;
        options.leftMargin = options.rightMargin = options.topMargin = options.bottomMargin = kMargin;
        options.orientation = a.landscape ? 1 : 0;
        for (const fs::path& path : a.items)
            options.sourceURLs.push_back(TextToPDFItem{path});
        options.destinationURL = a.output;
        return ConvertTextToPDF(&options);
    }
    FilesToPDFConversionOptions options = FilesOptions(a);
    return ConvertFilesToPDF(&options);
}

// Whether the job prints text, and may read HTML as styled text: the text job, and a files job with a text item
// (HTML itself is printed there, but a web archive or another text file may hold HTML).
bool PrintsText(const Arguments& a)
{
    if (a.mode == "--text")
        return true;
    return std::find(a.kinds.begin(), a.kinds.end(), 2) != a.kinds.end();
}

// Loads a module beside this program that installs itself as it loads (binding the installer to this program's
// exported definition). Without it, the job's items that need it fail with the engine's message.
void LoadInstallingModule(const char* file, const char* what)
{
    std::error_code error;
    const fs::path path = BesideThisProgram(file, error);
    void* module = error ? nullptr : PlatformOpenLibrary(path.c_str());
    if (module == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "topdf: the %s cannot be loaded%s%s\n", what, why ? ": " : "", why ? why : "");
    }
    // The module stays loaded until exit: what it installed is called until then.
}

#ifdef VELLUMAX_HAS_WEBPRINT
// Runs `job` beside the HTML printer of the module next to this program. When the module cannot be loaded the
// job runs without a printer, and its HTML items fail with the engine's message.
int RunWithHtmlPrinterModule(char** argv, const std::function<int()>& job)
{
    std::error_code error;
    const fs::path path = BesideThisProgram(VELLUMAX_WEBPRINT_MODULE, error);
    void* module = error ? nullptr : PlatformOpenLibrary(path.c_str());
    using Run = int (*)(int*, char**, const std::function<int()>*);
    Run run = nullptr;
    if (module != nullptr) {
        PlatformFunctionFinder finder(module);
        finder.Find("TopdfRunWithHtmlPrinter", run);
    }
    if (run == nullptr) {
        const char* why = module == nullptr ? dlerror() : nullptr;
        std::fprintf(stderr, "topdf: the HTML printer cannot be loaded%s%s\n", why ? ": " : "", why ? why : "");
        return job();
    }
    int applicationArgc = 1; // the GUI application sees the program's name only, never the items
    return run(&applicationArgc, argv, &job); // the module stays loaded until exit, as WebEngine requires
}
#endif // VELLUMAX_HAS_WEBPRINT

#else // the program of PDF files

// Hands the job, its arguments unchanged, to the program of every job beside this one.
int RunInAllJobsProgram(char** argv)
{
    std::error_code error;
    const fs::path all = BesideThisProgram(VELLUMAX_TOPDF_JOBS_PROGRAM, error);
    if (!error)
        execv(all.c_str(), argv);
    std::fprintf(stderr, "topdf: the program for this job cannot be started: %s\n",
        error ? error.message().c_str() : std::strerror(errno));
    return 1;
}
#endif // VELLUMAX_TOPDF_ALL_JOBS

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 2)
        return Usage("a mode is needed");
    Arguments a;
    a.mode = argv[1];
    if (a.mode != "--images" && a.mode != "--text" && a.mode != "--files")
        return Usage("the mode is --images, --text or --files");
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--merge") {
            a.merge = true;
        } else if (argument == "--outline") {
            a.outline = true;
        } else if (argument == "--landscape") {
            a.landscape = true;
        } else if (argument == "--page") {
            if (i + 2 >= argc || !ParseSize(argv[i + 1], &a.width) || !ParseSize(argv[i + 2], &a.height))
                return Usage("--page needs a width and a height in points");
            i += 2;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Usage("unknown option");
        } else {
            a.items.emplace_back(argument);
        }
    }
    if (a.items.size() < 2)
        return Usage("at least one item and an output are needed");
    a.output = a.items.back();
    a.items.pop_back();
#ifdef VELLUMAX_TOPDF_ALL_JOBS
    if (a.mode == "--files") {
        for (const fs::path& path : a.items)
            a.kinds.push_back(FileTypeOf(path));
    }
    if (PrintsText(a)) {
        LoadInstallingModule(VELLUMAX_TEXTPRINT_MODULE, "text printer");
        LoadInstallingModule(VELLUMAX_HTMLTEXT_MODULE, "HTML text reader");
    }
    const auto job = [&a] { return RunJob(a) ? 0 : 1; };
#ifdef VELLUMAX_HAS_WEBPRINT
    // The printer (a GUI application and a browser engine) starts only for a job that prints HTML: the image and
    // text jobs, and HTML read as styled text, need neither.
    if (HasHtmlItem(a))
        return RunWithHtmlPrinterModule(argv, job);
#endif
    return job();
#else
    if (a.mode != "--files" || !std::all_of(a.items.begin(), a.items.end(), IsPDFItem))
        return RunInAllJobsProgram(argv);
    a.kinds.assign(a.items.size(), 3);
    FilesToPDFConversionOptions options = FilesOptions(a);
    return ConvertPDFFilesToPDF(&options) ? 0 : 1;
#endif
}
