// Text to PDF: ConvertTextToPDF printing 1 MB and 10 MB of plain text into one PDF each: lines of words in
// paragraphs of a few lines, by the per-file job and by the merged job (printed, then assembled and written
// again by the PDF writer); and by the per-file job two hostile shapes, one line without a space and nothing
// but newlines. No Debian program writes PDF from text to compare with: the target is scaling, each 10 MB
// within 12 x the time of its 1 MB, and a peak RSS of at most 300 MB (/usr/bin/time on one shape at a time,
// --benchmark_filter).
#include "BenchSupport.h"
#include "TempDir.h"

#include "engine/text/TextToPDF.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// In a smoke run a hundredth of the size.
const size_t kMegabyte = kSmokeRun ? 10 * 1024 : 1024 * 1024;

enum class Shape { Words, OneLine, Newlines };

std::string MakeText(size_t bytes, Shape shape)
{
    if (shape == Shape::OneLine)
        return std::string(bytes, 'x');
    if (shape == Shape::Newlines)
        return std::string(bytes, '\n');
    static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
        "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua"};
    std::string text;
    text.reserve(bytes + 128);
    uint32_t state = 12345;
    size_t column = 0;
    while (text.size() < bytes) {
        state = state * 1103515245 + 12345;
        text += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
        column += 8;
        if (column > 70) {
            text += (state >> 8) % 5 == 0 ? "\n\n" : "\n";
            column = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

void RunTextToPdf(benchmark::State& state, bool merged, Shape shape = Shape::Words)
{
    TempDir dir;
    const size_t megabytes = static_cast<size_t>(state.range(0));
    const auto file = dir.WriteFile("text.txt", MakeText(megabytes * kMegabyte, shape));
    std::filesystem::create_directory(dir / "out");
    const std::filesystem::path output = merged ? dir / "merged.pdf" : dir / "out" / "text.pdf";
    for (auto _ : state) {
        TextToPDFConversionOptions options;
        options.sourceURLs.push_back(TextToPDFItem{file});
        options.destinationURL = merged ? output : dir / "out";
        options.saveAsSinglePDF = merged ? 1 : 0;
        if (!ConvertTextToPDF(&options))
            state.SkipWithError("the conversion failed");
        state.PauseTiming();
        std::filesystem::remove(output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * megabytes * kMegabyte));
}

void BM_TextToPdf(benchmark::State& state)
{
    RunTextToPdf(state, false);
}
BENCHMARK(BM_TextToPdf)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_TextToPdfMerged(benchmark::State& state)
{
    RunTextToPdf(state, true);
}
BENCHMARK(BM_TextToPdfMerged)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_TextToPdfOneLine(benchmark::State& state)
{
    RunTextToPdf(state, false, Shape::OneLine);
}
BENCHMARK(BM_TextToPdfOneLine)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_TextToPdfNewlines(benchmark::State& state)
{
    RunTextToPdf(state, false, Shape::Newlines);
}
BENCHMARK(BM_TextToPdfNewlines)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace
