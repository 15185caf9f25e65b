// PDF to text, kind 1 (UTF-8, one file) of a 200-page text PDF through ConvertPDFToText, against poppler's
// pdftotext run as a child process on the same file (target: within 1.5x).
#include "engine/text/PDFToText.h"

#include "BenchSupport.h"
#include "PdfReaders.h"
#include "TempDir.h"
#include "TextPdfs.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Shared by both benchmarks: the temporary directory, the generated PDF inside it and the output
// directory that both converters write into.
struct Fixture {
    TempDir dir;
    std::filesystem::path pdf;
    std::filesystem::path out;
};

const Fixture& Files()
{
    // The lambda runs once, on the first call from either benchmark, so the PDF is generated
    // outside any timed loop; the fixture is allocated and never deleted, so it lives until the
    // process ends.
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        const int pages = kSmokeRun ? 10 : 200;
        std::vector<TextPdfPage> document;
        for (int p = 0; p < pages; ++p) {
            TextPdfPage page;
            for (int line = 0; line < 34; ++line)
                page.push_back(TextPdfLine{"Line " + std::to_string(line) + " of page " + std::to_string(p + 1) +
                        ": the quick brown fox jumps over the lazy dog.",
                    7});
            document.push_back(std::move(page));
        }
        f->pdf = f->dir / "text.pdf";
        // Neither benchmark can run without the PDF, so a failed write ends the process.
        if (!WriteTextPdf(f->pdf, document))
            std::abort();
        f->out = f->dir / "out";
        // Both benchmarks write their text into this directory.
        std::filesystem::create_directory(f->out);
        return f;
    }();
    return *fixture;
}

void BM_ConvertPDFToTextKind1(benchmark::State& state)
{
    const Fixture& f = Files();
    for (auto _ : state) {
        PDFToTextConversionOptions options;
        options.sourceURL = f.pdf;
        options.destinationURL = f.out;
        options.extension = "txt";
        options.documentType = PDFToTextPlainUTF8;
        if (!ConvertPDFToText(&options))
            state.SkipWithError("the conversion failed");
        // The removal sits inside the timed loop, so its cost counts in the figure, as the removal
        // does in BM_Pdftotext.
        std::filesystem::remove(f.out / "text.txt");
    }
}

void BM_Pdftotext(benchmark::State& state)
{
    const Fixture& f = Files();
    const std::string out = (f.out / "pdftotext.txt").string();
    for (auto _ : state) {
        // pdftotext runs as a child process each iteration, so process start-up counts in its
        // time.
        const CommandResult result = RunCommand({"pdftotext", "-enc", "UTF-8", f.pdf.string(), out});
        if (result.status != 0)
            state.SkipWithError("pdftotext failed");
        std::filesystem::remove(out);
    }
}

BENCHMARK(BM_ConvertPDFToTextKind1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond);

} // namespace
