// roadpdfs CORPUS FOLDER: the cairo road's PDFs that the road comparisons share, made once per test run (the
// ctest fixture RoadPdfs) rather than once per comparison. Every road fixture and every valid document of
// CORPUS goes through `xpsconvert --compression none --resolution 96` into FOLDER/<set>/<name>/cairo.pdf, which
// pdftoppm renders there as cairo-<page>.png (fixtures at 144 dpi, corpus pages at 72 dpi). A document whose
// conversion or rendering fails gets FOLDER/<set>/<name>/failed.txt with the messages instead, for the test
// that reads it to report. Exit status 0 when every document made its pages, 1 otherwise, 2 on bad arguments.

#include "CorpusFiles.h"
#include "PdfReaders.h"
#include "RoadFixtures.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Job {
    std::filesystem::path xps;
    std::filesystem::path folder;
    int dpi;
};

// One document through the cairo road and pdftoppm; false (with failed.txt written) when either fails.
bool Make(const std::filesystem::path& xpsconvert, const Job& job)
{
    std::error_code ec;
    std::filesystem::remove_all(job.folder, ec);
    std::filesystem::create_directories(job.folder, ec);
    const std::filesystem::path pdf = job.folder / "cairo.pdf";
    const CommandResult run = RunCommand(
        {xpsconvert.string(), "--compression", "none", "--resolution", "96", job.xps.string(), pdf.string()});
    std::string failure;
    if (run.status != 0) {
        failure = "xpsconvert exit " + std::to_string(run.status) + "\n" + run.out + run.err;
    } else {
        const CommandResult render = RunCommand(
            {"pdftoppm", "-png", "-r", std::to_string(job.dpi), pdf.string(), (job.folder / "cairo").string()});
        if (render.status != 0)
            failure = "pdftoppm exit " + std::to_string(render.status) + "\n" + render.out + render.err;
    }
    if (failure.empty())
        return true;
    std::ofstream(job.folder / "failed.txt") << failure;
    std::fprintf(stderr, "%s: %s", job.xps.filename().c_str(), failure.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: roadpdfs CORPUS FOLDER\n");
        return 2;
    }
    const std::filesystem::path corpus = argv[1], folder = argv[2];
    const std::filesystem::path xpsconvert = std::filesystem::absolute(argv[0]).parent_path() / "xpsconvert";
    std::vector<Job> jobs;
    try {
        std::filesystem::create_directories(folder / "fixture-files");
        // The largest documents first, so that the workers finish together.
        std::vector<std::filesystem::path> documents = CorpusFiles::Documents(corpus);
        std::reverse(documents.begin(), documents.end());
        for (const std::filesystem::path& xps : documents)
            jobs.push_back({xps, folder / "corpus" / xps.filename(), 72});
        for (const std::filesystem::path& xps : RoadFixtures::WriteAll(folder / "fixture-files"))
            jobs.push_back({xps, folder / "fixtures" / xps.stem(), 144});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "roadpdfs: %s\n", e.what());
        return 1;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < jobs.size();)
                if (!Make(xpsconvert, jobs[i]))
                    ok = false;
        });
    for (std::thread& w : workers)
        w.join();
    return ok ? 0 : 1;
}
