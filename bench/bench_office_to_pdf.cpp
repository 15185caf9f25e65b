// Word and OpenDocument text to PDF: a .docx and an .odt of about 200 pages (1000 paragraphs of 80 words, every
// eighth word bold or italic, written here) converted by ConvertTextToPDF, against LibreOffice's own
// `soffice --headless --convert-to pdf` of the same file. Each conversion runs in a process of its own (ours
// forked, LibreOffice started with a fresh private profile), so that the wall time and the peak resident set
// (the largest of the process and everything it waited for) are its own. Information, no target: the two lay
// out differently (the page counts are reported beside the figures). A smoke run converts 20 paragraphs and
// leaves LibreOffice out.
#include "BenchSupport.h"
#include "PdfReaders.h"
#include "TempDir.h"

#include "../tests/conversion/engine/text/OfficeFixtures.h"

#include "engine/text/TextToPDF.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace office_fixtures;

extern char** environ;

namespace {

const int kParagraphs = kSmokeRun ? 20 : 1000;
constexpr int kWordsPerParagraph = 80;

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed",
    "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua"};

// The words of paragraph `p` as runs: (text, bold, italic).
template <typename Emit>
void Paragraph(int p, Emit emit)
{
    uint32_t state = 12345u + static_cast<uint32_t>(p) * 7919u;
    std::string plain;
    for (int w = 0; w < kWordsPerParagraph; ++w) {
        state = state * 1103515245u + 12345u;
        const std::string word = std::string(kWords[(state >> 16) % 19]) + " ";
        if (w % 8 == 7) {
            emit(plain, false, false);
            plain.clear();
            emit(word, w % 16 == 7, w % 16 == 15);
        } else {
            plain += word;
        }
    }
    emit(plain, false, false);
}

std::string LargeDocx()
{
    std::string body;
    for (int p = 0; p < kParagraphs; ++p) {
        body += "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
        Paragraph(p, [&](const std::string& text, bool bold, bool italic) {
            body += "<w:r>";
            if (bold || italic)
                body += std::string("<w:rPr>") + (bold ? "<w:b/>" : "") + (italic ? "<w:i/>" : "") + "</w:rPr>";
            body += "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
        });
        body += "</w:p>";
    }
    return MakeDocx(body);
}

std::string LargeOdt()
{
    std::string body;
    for (int p = 0; p < kParagraphs; ++p) {
        body += "<text:p text:style-name=\"Standard\">";
        Paragraph(p, [&](const std::string& text, bool bold, bool italic) {
            if (bold)
                body += "<text:span text:style-name=\"T1\">" + text + "</text:span>";
            else if (italic)
                body += "<text:span text:style-name=\"T2\">" + text + "</text:span>";
            else
                body += text;
        });
        body += "</text:p>";
    }
    return MakeOdt(body);
}

struct ProcessRun {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

ProcessRun Finish(pid_t pid, std::chrono::steady_clock::time_point start)
{
    ProcessRun run;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // wait4 reports the peak of the process and of every descendant it waited for (LibreOffice's soffice.bin is
    // waited for by oosplash, which the soffice script runs).
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

ProcessRun RunOurs(const std::filesystem::path& input, const std::filesystem::path& outFolder)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        TextToPDFConversionOptions options;
        options.sourceURLs.push_back(TextToPDFItem{input});
        options.destinationURL = outFolder;
        ::_exit(ConvertTextToPDF(&options) ? 0 : 1);
    }
    return pid > 0 ? Finish(pid, start) : ProcessRun{};
}

ProcessRun RunOffice(const std::filesystem::path& input, const std::filesystem::path& outFolder)
{
    TempDir profile;
    const std::string profileArgument = "-env:UserInstallation=file://" + profile.path().string();
    const std::string out = outFolder.string();
    const std::string in = input.string();
    const char* argv[] = {"soffice", "--headless", "--norestore", profileArgument.c_str(), "--convert-to", "pdf",
        "--outdir", out.c_str(), in.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "soffice", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? Finish(pid, start) : ProcessRun{};
}

int PageCount(const std::filesystem::path& pdf)
{
    const auto info = PdfInfo(pdf);
    const auto pages = info.find("Pages");
    return pages != info.end() ? std::atoi(pages->second.c_str()) : 0;
}

void RunConversion(benchmark::State& state, bool odt, bool office)
{
    TempDir dir;
    const std::filesystem::path input =
        dir.WriteFile(odt ? "document.odt" : "document.docx", odt ? LargeOdt() : LargeDocx());
    const std::filesystem::path out = dir / "out";
    double peak = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        const ProcessRun run = office ? RunOffice(input, out) : RunOurs(input, out);
        if (!run.ok || !std::filesystem::exists(out / "document.pdf")) {
            state.SkipWithError("the conversion failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMiB);
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["pages"] = PageCount(out / "document.pdf");
}

void BM_OursDocx(benchmark::State& state)
{
    RunConversion(state, false, false);
}
void BM_OursOdt(benchmark::State& state)
{
    RunConversion(state, true, false);
}
void BM_LibreOfficeDocx(benchmark::State& state)
{
    RunConversion(state, false, true);
}
void BM_LibreOfficeOdt(benchmark::State& state)
{
    RunConversion(state, true, true);
}

const bool kRegistered = [] {
    benchmark::RegisterBenchmark("OfficeToPdf/ours/docx", BM_OursDocx)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OfficeToPdf/ours/odt", BM_OursOdt)->UseManualTime()->Unit(benchmark::kMillisecond);
    if (!kSmokeRun) {
        benchmark::RegisterBenchmark("OfficeToPdf/soffice/docx", BM_LibreOfficeDocx)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("OfficeToPdf/soffice/odt", BM_LibreOfficeOdt)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
