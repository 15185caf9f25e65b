// The HTML printer of topdf as a module of its own: topdf loads it (and with it Qt WebEngine and the Qt GUI
// library) only for a job that has an HTML item. The printer's installer (SetHtmlPdfPrinter) is topdf's own:
// the module leaves it undefined and the loader binds it to the program's exported definition.

#include "qt/webprint/HtmlPdfPrinter.h"

#include <functional>

extern "C" __attribute__((visibility("default"))) int TopdfRunWithHtmlPrinter(
    int* argc, char** argv, const std::function<int()>* job)
{
    return RunWithHtmlPrinter(*argc, argv, *job);
}
