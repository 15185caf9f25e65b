// The stand-ins in cairo's PDF writer change no PDF: the shared corpus converted with each of them switched off
// (VELLUMAX_CAIRO_STANDINS) gives what it gives with both on. Without the number stand-in the bytes are the same;
// without the deflate stand-in the streams are compressed otherwise, and the documents are the same once every
// stream is inflated (qpdf --qdf). Release-only: the sanitized build defines no stand-in.

#include "PlatformPdfSurface.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kXpsConvert = std::string(VELLUMAX_TOOLS_DIR) + "/xpsconvert";

std::vector<fs::path> ValidCorpusFiles()
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(VELLUMAX_CORPUS_DIR, error)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".xps" || extension == ".oxps"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Quoted(const fs::path& path)
{
    std::string quoted(1, '\'');
    quoted += path.string();
    quoted += '\'';
    return quoted;
}

// The file's bytes with the document's dates, which differ from run to run, made equal.
std::string WithoutDates(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string kept;
    kept.reserve(bytes.size());
    size_t from = 0;
    for (size_t at = bytes.find("(D:"); at != std::string::npos; at = bytes.find("(D:", at + 1)) {
        const size_t close = bytes.find(')', at);
        const bool date = bytes.rfind("/CreationDate", at) == bytes.rfind('/', at) ||
            bytes.rfind("/ModDate", at) == bytes.rfind('/', at);
        if (close == std::string::npos || !date)
            continue;
        kept.append(bytes, from, at + 3 - from);
        from = close;
        at = close;
    }
    kept.append(bytes, from, std::string::npos);
    return kept;
}

// The document's identifier blanked: cairo derives it from the bytes it wrote, compressed streams included.
std::string WithoutIdentifier(std::string bytes)
{
    const size_t at = bytes.rfind("/ID [<");
    if (at == std::string::npos)
        return bytes;
    const size_t close = bytes.find(']', at);
    if (close == std::string::npos)
        return bytes;
    return bytes.substr(0, at + 4) + bytes.substr(close);
}

} // namespace

TEST(CairoStandInsCorpus, SwitchingAStandInOffChangesNoDocument)
{
    ASSERT_TRUE(kPlatformStandInSymbols) << "this build defines no stand-in";
    ASSERT_TRUE(fs::exists(kXpsConvert)) << kXpsConvert;
    const std::vector<fs::path> files = ValidCorpusFiles();
    ASSERT_FALSE(files.empty()) << "no corpus at " << VELLUMAX_CORPUS_DIR;
    TempDir dir;
    for (const fs::path& source : files) {
        for (const char* road : {"cairo", "cg"}) {
            SCOPED_TRACE(source.filename().string() + " by the " + road + " road");
            const std::string base = source.stem().string() + "-" + road;
            const auto convert = [&](const char* setting) {
                const fs::path out = dir / (base + "-" + setting + ".pdf");
                const std::string command = std::string(kPlatformStandInsVariable) + "=" + setting + " " +
                    Quoted(kXpsConvert) + " --road " + road + " " + Quoted(source) + " " + Quoted(out) +
                    " >/dev/null 2>&1";
                EXPECT_EQ(std::system(command.c_str()), 0) << command;
                return out;
            };
            // qpdf's expanded form: every stream inflated, no object streams.
            const auto expanded = [&](const fs::path& pdf) {
                const fs::path out = dir / (pdf.stem().string() + ".qdf");
                const std::string command =
                    "qpdf --qdf --object-streams=disable " + Quoted(pdf) + " " + Quoted(out) + " >/dev/null 2>&1";
                // Status 3: written, with warnings about the document (the same on both sides).
                const int status = std::system(command.c_str());
                EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) << command;
                return WithoutIdentifier(WithoutDates(out));
            };
            const fs::path on = convert("on");
            const fs::path numbersOff = convert("numbers-off");
            const fs::path deflateOff = convert("deflate-off");
            const fs::path off = convert("off");
            const std::string onBytes = WithoutDates(on);
            ASSERT_GT(onBytes.size(), 100u);
            EXPECT_TRUE(WithoutDates(numbersOff) == onBytes) << "the number stand-in changed the bytes";
            const std::string onExpanded = expanded(on);
            EXPECT_TRUE(expanded(deflateOff) == onExpanded) << "the deflate stand-in changed a stream";
            EXPECT_TRUE(expanded(off) == onExpanded) << "the stand-ins changed a stream";
            std::error_code ignored;
            for (const fs::path& pdf : {on, numbersOff, deflateOff, off})
                fs::remove(pdf, ignored);
        }
    }
}
