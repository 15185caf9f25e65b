/*
 * Maps a type identifier to a numeric document kind by walking one table in order and returning
 * the kind of the first row whose identifier matches exactly, case included. Several identifiers
 * share a kind, and an identifier missing from the table gives 0. "public.html" gives 3, the kind
 * IsHTMLFile treats as HTML.
 */
#include "engine/images/ImageConversion.h"

// DocumentKindFromUTI on its own: the programs that only ask whether a file is HTML link none of the image code.

namespace {

// One table row: an identifier as written and the kind it maps to.
struct KindRow {
    std::string_view identifier;
    int32_t kind;
};

// In the order the kinds are tested.
constexpr KindRow kKinds[] = {
    {"public.rtf", 1},
    {"com.apple.rtfd", 2},
    {"public.html", 3},
    {"public.text", 4},
    {"public.plain-text", 5},
    {"com.apple.log", 5},
    {"com.apple.crashreport", 5},
    {"com.apple.panicreport", 5},
    {"com.apple.hangreport", 5},
    {"com.apple.spinreport", 5},
    {"com.apple.aslquery", 5},
    {"com.apple.webarchive", 6},
    {"com.microsoft.word.wordml", 12},
    {"com.microsoft.word.doc", 13},
    {"com.apple.traditional-mac-plain-text", 14},
    {"com.apple.keynote.key", 16},
    {"com.apple.iWork.Keynote.key", 16},
    {"com.microsoft.powerpoint.ppt", 17},
    {"com.microsoft.excel.xls", 18},
    {"org.oasis-open.opendocument.text", 7},
    {"org.oasis.opendocument.text", 7},
    {"org.oasis-open.opendocument", 7},
    {"org.oasis-open.opendocument.text-template", 8},
    {"org.openoffice.text", 9},
    {"org.openoffice.text-template", 10},
    {"org.oasis-open.opendocument.graphics", 19},
    {"org.oasis-open.opendocument.graphics-template", 20},
    {"org.oasis-open.opendocument.presentation", 21},
    {"org.oasis-open.opendocument.presentation-template", 22},
    {"org.oasis-open.opendocument.spreadsheet", 23},
    {"org.oasis-open.opendocument.spreadsheet-template", 24},
    {"org.oasis-open.opendocument.chart", 25},
    {"org.oasis-open.opendocument.chart-template", 26},
    {"org.oasis-open.opendocument.image", 27},
    {"org.oasis-open.opendocument.image-template", 28},
    {"org.oasis-open.opendocument.formula", 29},
    {"org.oasis-open.opendocument.formula-template", 30},
    {"org.oasis-open.opendocument.text-master", 31},
    {"org.oasis-open.opendocument.text-web", 32},
    {"org.openxmlformats.wordprocessingml.document", 11},
    {"org.openxmlformats.wordprocessingml.document.macroenabled", 11},
    {"org.openxmlformats.wordprocessingml.template", 33},
    {"org.openxmlformats.spreadsheetml.template", 33},
    {"org.openxmlformats.wordprocessingml.template.macroenabled", 33},
    {"org.openxmlformats.spreadsheetml.template.macroenabled", 33},
    {"org.openxmlformats.spreadsheetml.sheet", 34},
    {"org.openxmlformats.spreadsheetml.sheet.macroenabled", 34},
    {"org.openxmlformats.presentationml.presentation", 36},
    {"org.openxmlformats.presentationml.slideshow", 36},
    {"org.openxmlformats.presentationml.presentation.macroenabled", 36},
    {"org.openxmlformats.presentationml.slideshow.macroenabled", 36},
    {"org.openxmlformats.presentationml.template", 37},
    {"org.openxmlformats.presentationml.template.macroenabled", 37},
};

} // namespace

int32_t DocumentKindFromUTI(std::string_view typeIdentifier)
{
    // A linear scan in table order. string_view compares every byte, so "public.HTML", or an
    // identifier with a trailing space, finds no row.
    for (const KindRow& row : kKinds)
        if (row.identifier == typeIdentifier)
            return row.kind;
    // 0 is what any unlisted identifier gets, and no row uses it, so a caller can read 0 as no
    // kind.
    return 0;
}
