// Merging PDF files: 20 copies of a 50-page PDF appended into one document and written by the assembler as the
// merge job writes it (no object streams), against `qpdf --empty --pages ... -- out` run as a child process on
// the same files; the assembler's figure leaves out the start of a process, which the child's includes. The
// whole job against the qpdf program, process against process, is bench/compare-merge (target: CPU at most
// 1.0 x qpdf's).

#include "BenchSupport.h"
#include "PdfBuilder.h"
#include "PdfReaders.h"
#include "PlatformOutputFile.h"
#include "TempDir.h"
#include "pdfobjects/PdfAssembler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kCopies = kSmokeRun ? 2 : 20;
const int kPages = kSmokeRun ? 5 : 50;

// A text page of a few hundred words with a shared font, and a small image every fifth page.
std::string SourcePdf()
{
    PdfBuilder pdf;
    const int font = pdf.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int image = pdf.AddStream("/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                                    "/BitsPerComponent 8",
        std::string(64 * 64, '\x80'));
    for (int page = 1; page <= kPages; ++page) {
        std::string content = "BT /F1 10 Tf 40 780 Td 12 TL\n";
        for (int line = 0; line < 60; ++line)
            content += "(Line " + std::to_string(line) + " of page " + std::to_string(page) +
                ": the quick brown fox jumps over the lazy dog) '\n";
        content += "ET\n";
        if (page % 5 == 0)
            content += "q 64 0 0 64 400 40 cm /Im0 Do Q\n";
        pdf.AddPage("/MediaBox [0 0 595 842] /Resources << /Font << /F1 " + std::to_string(font) +
                " 0 R >> /XObject << /Im0 " + std::to_string(image) + " 0 R >> >>",
            content);
    }
    return pdf.Bytes();
}

struct Files {
    TempDir dir;
    std::vector<std::filesystem::path> inputs;
    Files()
    {
        const std::string bytes = SourcePdf();
        for (int i = 0; i < kCopies; ++i)
            inputs.push_back(dir.WriteFile("in" + std::to_string(i) + ".pdf", bytes));
    }
};

Files& Inputs()
{
    static Files files;
    return files;
}

void BM_MergeAssembler(benchmark::State& state)
{
    Files& files = Inputs();
    for (auto _ : state) {
        PdfAssembler document;
        for (const auto& input : files.inputs) {
            std::shared_ptr<PdfSource> source = OpenSource(input, "");
            if (!source || !document.AppendPages(*source)) {
                state.SkipWithError("a source could not be appended");
                return;
            }
        }
        PlatformOutputFile output(files.dir / "merged.pdf");
        PdfWriteOptions options;
        options.objectStreams = false;
        if (!document.Write(&output, options) || !output.Commit(PlatformOutputFile::Replace)) {
            state.SkipWithError("the merged document could not be written");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCopies * kPages);
}

void BM_MergeQpdfProgram(benchmark::State& state)
{
    Files& files = Inputs();
    std::vector<std::string> argv = {"qpdf", "--empty", "--pages"};
    for (const auto& input : files.inputs)
        argv.push_back(input.string());
    argv.push_back("--");
    argv.push_back((files.dir / "qpdf.pdf").string());
    for (auto _ : state) {
        if (RunCommand(argv).status != 0) {
            state.SkipWithError("qpdf failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCopies * kPages);
}

} // namespace

BENCHMARK(BM_MergeAssembler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeQpdfProgram)->Unit(benchmark::kMillisecond);
