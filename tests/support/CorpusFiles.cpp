#include "CorpusFiles.h"

#include "XError.h"
#include "XPSGlyphs.h"
#include "XZipArchive.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <string_view>

namespace CorpusFiles {

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

bool IsFontPart(std::string_view name)
{
    const std::string lower = Lower(name);
    if (lower.empty() || lower.back() == '/')
        return false; // a folder's entry
    if (lower.find("fonts/") != std::string::npos)
        return true;
    for (const char* ext : {".ttf", ".otf", ".ttc", ".odttf"})
        if (lower.ends_with(ext))
            return true;
    return false;
}

} // namespace

std::vector<std::filesystem::path> Documents(const std::filesystem::path& corpus)
{
    if (!std::filesystem::is_directory(corpus))
        throw std::runtime_error("no corpus at " + corpus.string());
    std::vector<std::pair<uintmax_t, std::filesystem::path>> found;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string ext = Lower(entry.path().extension().string());
        if (entry.is_regular_file() && (ext == ".xps" || ext == ".oxps"))
            found.emplace_back(entry.file_size(), entry.path());
    }
    if (found.empty())
        throw std::runtime_error("no documents in the corpus at " + corpus.string());
    std::ranges::sort(found);
    std::vector<std::filesystem::path> documents;
    for (auto& [size, path] : found)
        documents.push_back(std::move(path));
    return documents;
}

std::vector<Font> Fonts(const std::filesystem::path& corpus)
{
    std::vector<Font> fonts;
    for (const std::filesystem::path& document : Documents(corpus)) {
        XZipArchive archive;
        try {
            archive.OpenFilePath(document);
            archive.ReadDirectory();
        } catch (const XError&) {
            continue;
        }
        std::set<std::string> names; // interleaved parts by the name before "/["
        for (const XZipEntry& entry : archive.entries) {
            std::string name(entry.name);
            const size_t piece = name.find("/[");
            if (piece != std::string::npos)
                name.resize(piece);
            if (IsFontPart(name))
                names.insert("/" + name);
        }
        for (const std::string& name : names) {
            std::unique_ptr<XPSPart> part;
            try {
                part = archive.ReadPart(name);
            } catch (const XError&) {
                continue;
            }
            if (IsObfuscatedFontName(part->name.c_str()))
                DeobfuscateFont(part.get());
            const uint8_t* bytes = part->data.get();
            fonts.push_back(Font{document.filename().string() + ":" + name,
                std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(part->size))});
        }
    }
    if (fonts.empty())
        throw std::runtime_error("no fonts in the corpus at " + corpus.string());
    return fonts;
}

std::vector<std::string> DocumentNames(const std::filesystem::path& corpus)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".xps" || ext == ".oxps"))
            files.push_back(it->path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ParamName(const testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace CorpusFiles
