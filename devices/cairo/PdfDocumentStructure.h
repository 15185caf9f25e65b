#pragma once

// Document structure for cairo's PDF output: document information, link annotations, named destinations
// with their name tree, explicit destinations and the outline.
//
// cairo writes pages but no document structure. The records below are kept with the PDF surface while the
// pages are drawn; after cairo has finished its file they are appended to it as a PDF incremental update
// (ISO 32000-1, 7.5.6): annotation objects and rewritten page dictionaries, destinations, the Info object,
// the outline, the name tree and a new Catalog, with one cross-reference section whose /Prev points at
// cairo's. cairo's own tag, outline and metadata calls are never used.
//
// Every pdf_surface_* call takes the public cairo surface; when it is not a surface made by
// pdf_surface_create, or is already finished, the call does nothing and returns null (or false).
// y values given to the layer are top-down in points and stored as page height - y.
// Page indexes are 0-based positions in the document's pages.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum PdfInfoKind : int32_t {
    PdfInfoTitle = 0,
    PdfInfoAuthor = 1,
    PdfInfoSubject = 2,
    PdfInfoKeywords = 3,
    PdfInfoCreator = 4,
    PdfInfoProducer = 5,
    PdfInfoCreationDate = 6,
    PdfInfoModDate = 7,
};

struct PdfInfoEntry {
    char* text = nullptr; // owned NUL-terminated copy, may be null
    size_t length = 0;
    int32_t kind = 0; // PdfInfoKind
};

enum PdfLinkKind : int32_t {
    PdfLinkURI = 0,
    PdfLinkGoTo = 1, // to a named destination
};

struct PdfLink {
    int32_t kind = 0;
    double x = 0;
    double y = 0; // page height - top edge
    double width = 0;
    double height = 0;
    char* uri = nullptr; // owned copy or null
    size_t uriLength = 0;
    char* destName = nullptr; // owned copy or null
    size_t nameLength = 0;
};

enum PdfDestinationKind : int32_t {
    PdfDestinationExplicit = 1, // owned by the outline node that uses it, never registered
    PdfDestinationNamed = 2, // owned by the surface's destinations
};

struct PdfDestination {
    int64_t pageIndex = 0; // 0-based document page
    int64_t pageObject = 0; // object number of the page; 0 until resolved
    int64_t nameObject = 0; // string object holding the name; 0 until written
    int64_t destinationObject = 0; // destination dictionary; 0 until written
    char* name = nullptr; // owned copy or null
    size_t nameLength = 0;
    double x = 0;
    double y = 0; // page height - y
    double zoom = 0;
    int32_t kind = 0; // PdfDestinationKind
    // Position among the written pages once the page is known to be written; -1 until then.
    int64_t writtenPage = -1;
    bool pooled = false; // made through a surface: its memory (and its name's) goes with the surface
};

struct PdfOutlineNode {
    char* title = nullptr; // owned copy or null
    size_t titleLength = 0;
    PdfOutlineNode* nextSibling = nullptr;
    PdfOutlineNode* firstChild = nullptr;
    PdfDestination* destination = nullptr; // a named one is shared with the surface's destinations
    bool pooled = false; // made through a surface: its memory (and its title's) goes with the surface
    size_t writeIndex = 0; // the update writer's scratch: position + 1 among the items written, 0 before
    int64_t seenBy = 0; // the update writer's scratch: the last sibling chain walk that met the node
};

// A new NUL-terminated copy of `length` bytes of `text`; a length of (size_t)-1 or a null text copies
// nothing (null). Free with delete[].
char* copy_counted_string(const char* text, size_t length);
// Byte comparison up to the shorter length, then the difference of the lengths.
int compare_counted_strings(const char* a, size_t aLength, const char* b, size_t bLength);

// Creates cairo's PDF surface writing to the open, empty, read-write file `fd` (the surface owns it from now on
// and closes it when finished or discarded, also when null is returned) with the first page's size in points,
// with the structure record attached. `path` names the file in messages. Returns null, with a message on
// standard error, when the surface cannot be made. The file is never created, truncated or removed here: the
// caller's output file does that (PlatformOutputFile).
cairo_surface_t* pdf_surface_create(int fd, const char* path, double widthPoints, double heightPoints);
// cairo_pdf_surface_set_size, and records the height as the current page height.
void pdf_surface_set_size(cairo_surface_t* surface, double widthPoints, double heightPoints);
// cairo_show_page; when cairo is still without error, records the written page (its document page index and
// height) and moves the current page links to it. Returns whether the page was recorded.
bool pdf_surface_show_page(cairo_t* cr, cairo_surface_t* surface, int64_t documentPageIndex);
// Finishes cairo's file, appends the document structure and closes the file. Returns false, with the reason
// on standard error, when cairo is in an error state, the file could not be written, or the append failed;
// an append that fails leaves the file exactly as cairo wrote it. The caller still destroys the surface.
bool pdf_surface_finish(cairo_surface_t* surface);
// Abandons the output: finishes the surface without appending and closes the file. The caller still destroys
// the surface (and removes the file).
void pdf_surface_discard(cairo_surface_t* surface);
// Number of pages recorded by pdf_surface_show_page.
int64_t pdf_surface_written_page_count(cairo_surface_t* surface);

PdfInfoEntry* pdf_surface_set_info_entry(cairo_surface_t* surface, const char* text, size_t length, int32_t kind);
PdfLink* pdf_surface_add_link(cairo_surface_t* surface, const char* uri, size_t uriLength, const char* name,
    size_t nameLength, int32_t kind, double x, double y, double width, double height);
PdfDestination* pdf_surface_add_named_dest(
    cairo_surface_t* surface, const char* name, size_t length, int64_t pageIndex, double x, double y);
PdfDestination* pdf_surface_add_named_dest_resolved(
    cairo_surface_t* surface, const char* name, size_t length, int64_t pageIndex, double x, double y);
// The first registered destination whose name equals `name` byte for byte (NUL-terminated), or null.
PdfDestination* pdf_surface_find_named_dest(cairo_surface_t* surface, const char* name);
// Destinations, outline nodes and their strings made through a surface are kept in the surface's pools and
// released with the surface (cairo_surface_destroy), many records in one allocation; pdf_dest_free and
// pdf_outline_free release only records made otherwise, so none of them may be used after the surface is
// destroyed.
// A new explicit destination, not registered; attached to an outline node by whoever made it.
PdfDestination* pdf_surface_create_dest(cairo_surface_t* surface, int64_t pageIndex, double x, double y);
PdfOutlineNode* pdf_surface_create_outline_root(cairo_surface_t* surface);
PdfOutlineNode* pdf_surface_create_outline_item(
    cairo_surface_t* surface, const char* title, size_t length, PdfDestination* destination);
void pdf_outline_set_next(PdfOutlineNode* node, PdfOutlineNode* next);
void pdf_outline_set_first_child(PdfOutlineNode* node, PdfOutlineNode* child);
// Attaches the outline root; the surface owns it from then on (a previous root is freed).
void pdf_surface_set_outline_root(cairo_surface_t* surface, PdfOutlineNode* root);

void pdf_surface_free_info_entries(cairo_surface_t* surface);
void pdf_surface_free_page_links(cairo_surface_t* surface);
void pdf_link_free(PdfLink* link);
void pdf_surface_free_dests(cairo_surface_t* surface);
void pdf_dest_free(PdfDestination* dest);
// Frees a node, its children and next siblings, their titles and the explicit destinations they own (a node or
// destination made through a surface stays with the surface, and so do the nodes under a pooled node).
void pdf_outline_free(PdfOutlineNode* node);

// Drops cairo's process-wide font caches. Only cairo_debug_reset_static_data does that in a distribution's
// cairo, and it requires that no cairo object is alive anywhere in the process, which an application
// cannot promise (the toolkit and poppler hold cairo objects); so this does nothing unless the process
// declared with pdf_allow_static_reset that it owns every cairo object (tools, tests).
void reset_font_caches();
void pdf_allow_static_reset(bool allow);

// Formatting helpers, locale-free (exposed for tests).
// A real as cairo's PDF writer writes it: |v| >= 0.1 as "%f" with trailing zeros and point dropped, smaller
// values with 6 significant digits after the leading zeros; no exponent, no "-0".
std::string pdf_format_real(double value);
// "(" text ")" with "\", "(", ")", CR and LF escaped.
std::string pdf_literal_string(const char* text, size_t length);
// "<feff" UTF-16 code units ">\n"; "<feff>\n" for a missing, empty or invalid UTF-8 text.
std::string pdf_text_string(const char* text, size_t length);

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: makes the next appends fail after `bytes` bytes of the update were written (-1: off).
void SetPdfAppendFailureForTesting(int64_t bytes);
#endif
