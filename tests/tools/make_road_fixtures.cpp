// Writes the long documents the XPS road benchmarks convert:
//   make_road_fixtures repeat INPUT PAGE COUNT OUTPUT
//     OUTPUT holds every part of the package INPUT, its document sequence cut to one FixedDocument that lists
//     page PAGE (from 1) of INPUT COUNT times: memory taken per page shows as growth with COUNT.
//   make_road_fixtures images OUTPUT [--pages N] [--images K] [--width W] [--height H]
//     OUTPUT is a manual of N pages (default 40) each showing K photographs of its own (default 6, JPEG,
//     W x H pixels, default 1600 x 1200) beside a column of text lines: pages that hold several large images.
// The content comes from fixed generators, so the files are the same on every run.
#include "ImageWriters.h"
#include "XpsBuilder.h"
#include "ZipWriter.h"

#include "XPSDocument.h"
#include "XPSPage.h"
#include "XZipArchive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr,
        "usage: make_road_fixtures repeat INPUT PAGE COUNT OUTPUT\n"
        "       make_road_fixtures images OUTPUT [--pages N] [--images K] [--width W] [--height H]\n");
    return 2;
}

int Count(const char* text, int most)
{
    const int value = std::atoi(text);
    return value >= 1 && value <= most ? value : 0;
}

int Repeat(const char* input, int pageNumber, int count, const char* output)
{
    XPSDocument document;
    if (!document.Open(input) || pageNumber > document.pageCount) {
        std::fprintf(stderr, "make_road_fixtures: %s does not open or has no page %d\n", input, pageNumber);
        return 1;
    }
    XPSPage* page = document.PageAt(pageNumber - 1);
    page->Load();
    XZipArchive archive;
    if (!archive.OpenFile(input)) {
        std::fprintf(stderr, "make_road_fixtures: cannot read %s\n", input);
        return 1;
    }
    archive.ReadDirectory();
    // The package relationship names the flavour of the start part: the new parts take the same.
    bool openXPS = false;
    if (archive.FindEntry("_rels/.rels")) {
        std::unique_ptr<XPSPart> rels = archive.ReadPart("/_rels/.rels");
        openXPS = std::strstr(reinterpret_cast<const char*>(rels->data.get()), "openxps") != nullptr;
    }
    const std::string fixedNamespace =
        openXPS ? "http://schemas.openxps.org/oxps/v1.0" : "http://schemas.microsoft.com/xps/2005/06";
    const std::string sequenceName = "/RepeatedPage.fdseq";
    const std::string documentName = "/RepeatedPage.fdoc";
    // The page's part and its relationships copied under COUNT names beside it (the reader keeps one page per
    // part name), so that its relative references still resolve.
    const size_t slash = page->name.rfind('/');
    const std::string folder = page->name.substr(1, slash); // without the leading "/", with the final one
    const std::string leaf = page->name.substr(slash + 1);
    std::unique_ptr<XPSPart> pagePart = archive.ReadPart(page->name);
    const std::string pageBytes(reinterpret_cast<const char*>(pagePart->data.get()), size_t(pagePart->size));
    std::string pageRels;
    const bool hasRels = archive.FindEntry(folder + "_rels/" + leaf + ".rels") != nullptr;
    if (hasRels) {
        std::unique_ptr<XPSPart> part = archive.ReadPart("/" + folder + "_rels/" + leaf + ".rels");
        pageRels.assign(reinterpret_cast<const char*>(part->data.get()), size_t(part->size));
    }
    ZipWriter zip;
    std::string fixedDocument = "<FixedDocument xmlns=\"" + fixedNamespace + "\">";
    for (int i = 1; i <= count; ++i) {
        const std::string copy = "repeat" + std::to_string(i) + ".fpage";
        zip.Add(folder + copy, pageBytes);
        if (hasRels)
            zip.Add(folder + "_rels/" + copy + ".rels", pageRels);
        fixedDocument += "<PageContent Source=\"/" + folder + copy + "\" Width=\"" + std::to_string(page->width) +
            "\" Height=\"" + std::to_string(page->height) + "\"/>";
    }
    fixedDocument += "</FixedDocument>";
    const std::string sequence = "<FixedDocumentSequence xmlns=\"" + fixedNamespace +
        "\"><DocumentReference Source=\"" + documentName + "\"/></FixedDocumentSequence>";
    const std::string startType = openXPS ? "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation"
                                          : "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
    const std::string rels = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
                             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                             "Id=\"R0\" Type=\"" +
        startType + "\" Target=\"" + sequenceName + "\"/></Relationships>";

    for (const XZipEntry& entry : archive.entries) {
        const std::string name(entry.name);
        if (name == "_rels/.rels")
            continue;
        std::unique_ptr<XPSPart> part = archive.ReadPart("/" + name);
        zip.Add(name, std::string(reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size)));
    }
    zip.Add("_rels/.rels", rels);
    zip.Add(sequenceName.substr(1), sequence);
    zip.Add(documentName.substr(1), fixedDocument);
    zip.WriteFile(output);
    std::printf("%s\n", output);
    return 0;
}

// A photograph-like picture: smooth colour fields with fine grain, different for every `seed`.
std::vector<uint8_t> Picture(int width, int height, uint32_t seed)
{
    std::vector<uint8_t> samples(size_t(width) * size_t(height) * 3);
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 28) - 8;
            uint8_t* p = &samples[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = uint8_t(std::clamp(int((x * 255) / width + seed * 37 % 64) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int((y * 255) / height) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(((x + y) * 128) / (width + height) + seed * 53 % 128) + grain, 0, 255));
        }
    }
    return samples;
}

int Images(const char* output, int pages, int images, int width, int height)
{
    XpsBuilder builder;
    XpsBuilder::Document& document = builder.AddDocument();
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.quality = 85;
    const int columns = 2;
    const int rows = (images + columns - 1) / columns;
    const double cellWidth = 340, cellHeight = 860.0 / rows;
    for (int p = 0; p < pages; ++p) {
        std::string body;
        for (int i = 0; i < images; ++i) {
            const std::string name =
                "/Resources/Images/p" + std::to_string(p + 1) + "_" + std::to_string(i + 1) + ".jpg";
            builder.AddRawPart(name, WriteJpeg(spec, Picture(width, height, uint32_t(p * images + i + 1))));
            const double x = 48 + (i % columns) * (cellWidth + 16), y = 96 + (i / columns) * cellHeight;
            const double w = cellWidth, h = cellHeight - 16;
            char box[160];
            std::snprintf(box, sizeof box, "M %.1f,%.1f L %.1f,%.1f %.1f,%.1f %.1f,%.1f Z", x, y, x + w, y, x + w,
                y + h, x, y + h);
            char viewport[96];
            std::snprintf(viewport, sizeof viewport, "%.1f,%.1f,%.1f,%.1f", x, y, w, h);
            body += std::string("<Path Data=\"") + box + "\"><Path.Fill><ImageBrush ImageSource=\"" + name +
                "\" Viewbox=\"0,0," + std::to_string(width) + "," + std::to_string(height) +
                "\" ViewboxUnits=\"Absolute\" Viewport=\"" + viewport +
                "\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
        }
        // A caption band of thin rules under the pictures, as a manual's text column looks from afar.
        for (int line = 0; line < 20; ++line) {
            char rule[160];
            const double y = 970 + line * 3.5;
            std::snprintf(rule, sizeof rule,
                "<Path Data=\"M 48,%.1f L %d,%.1f\" Stroke=\"#FF303030\" StrokeThickness=\"1\"/>", y,
                400 + (line * 97) % 300, y);
            body += rule;
        }
        builder.AddPage(document, body);
    }
    builder.writeTo(output);
    std::printf("%s\n", output);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    try {
        if (std::strcmp(argv[1], "repeat") == 0) {
            if (argc != 6)
                return Usage();
            const int page = Count(argv[3], 100000), count = Count(argv[4], 100000);
            if (page == 0 || count == 0)
                return Usage();
            return Repeat(argv[2], page, count, argv[5]);
        }
        if (std::strcmp(argv[1], "images") == 0) {
            int pages = 40, images = 6, width = 1600, height = 1200;
            for (int i = 3; i < argc; i += 2) {
                if (i + 1 >= argc)
                    return Usage();
                int* target = std::strcmp(argv[i], "--pages") == 0 ? &pages
                    : std::strcmp(argv[i], "--images") == 0        ? &images
                    : std::strcmp(argv[i], "--width") == 0         ? &width
                    : std::strcmp(argv[i], "--height") == 0        ? &height
                                                                   : nullptr;
                if (!target || (*target = Count(argv[i + 1], 10000)) == 0)
                    return Usage();
            }
            return Images(argv[2], pages, images, width, height);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_road_fixtures: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "make_road_fixtures: the input cannot be read\n");
        return 1;
    }
    return Usage();
}
