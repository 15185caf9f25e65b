// The document-structure layer with many named destinations and outline items: the time per item should
// not grow with the count (sorted names, hashed lookups, explicit stacks, records pooled per document).
// Each size builds one document before it is timed, so that both sizes are measured with the allocator in
// the same state: otherwise the smaller size, run many times, is timed on memory already faulted in and the
// larger, run once, on fresh pages, which measures first touches rather than growth.

#include "PdfSurfaces.h"
#include "cairo/PdfDocumentStructure.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <unistd.h>

namespace {

void BuildDocument(int64_t items)
{
    char path[] = "/tmp/bench_pdf_structure_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    cairo_surface_t* surface = CreatePdfSurfaceAtPath(path, 600, 800);
    cairo_t* cr = cairo_create(surface);
    // Names registered in descending order, so that the sort has work to do.
    for (int64_t i = items; i > 0; --i) {
        std::string name = "dest" + std::to_string(i);
        pdf_surface_add_named_dest(surface, name.data(), name.size(), 0, 0, 0);
    }
    pdf_surface_show_page(cr, surface, 0);
    PdfOutlineNode* root = pdf_surface_create_outline_root(surface);
    PdfOutlineNode* prev = nullptr;
    for (int64_t i = 1; i <= items; ++i) {
        std::string name = "dest" + std::to_string(i);
        PdfOutlineNode* item =
            pdf_surface_create_outline_item(surface, "Item", 4, pdf_surface_find_named_dest(surface, name.c_str()));
        if (prev)
            pdf_outline_set_next(prev, item);
        else
            pdf_outline_set_first_child(root, item);
        prev = item;
    }
    pdf_surface_set_outline_root(surface, root);
    cairo_destroy(cr);
    pdf_surface_finish(surface);
    cairo_surface_destroy(surface);
    unlink(path);
}

void BM_PdfStructure(benchmark::State& state)
{
    BuildDocument(state.range(0)); // untimed: see the top of the file
    for (auto _ : state)
        BuildDocument(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_PdfStructure)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
