// Writes the seed archives of the ZIP fuzz target: make_zip_seeds [folder] (default: the source tree's
// fuzz/corpus/fuzz_zip). The seeds are committed; run this again only to change them.
#include "ZipWriter.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Returns n characters cut from the 30-character line, repeated; Text(35) is the whole line
// followed by "<Glyp". Since i % 30 stays below 30, the literal's terminating NUL is never copied.
std::string Text(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "<Glyphs UnicodeString=\"abc\"/>\n"[i % 30];
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path folder = argc > 1
        ? std::filesystem::path(argv[1])
        : std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/fuzz_zip";
    std::filesystem::create_directories(folder);

    ZipWriter stored;
    // The last argument is the ZIP compression method: 0 stores, 8 deflates.
    stored.Add("[Content_Types].xml", Text(120), 0);
    stored.Add("_rels/.rels", Text(200), 0);
    stored.Add("FixedDocumentSequence.fdseq", Text(90), 0);
    stored.WriteFile(folder / "stored.zip");

    ZipWriter deflated;
    deflated.Add("Documents/1/FixedDocument.fdoc", Text(300), 8);
    deflated.Add("Documents/1/Pages/1.fpage", Text(2000), 8);
    deflated.Add("Documents/1/Pages/_rels/1.fpage.rels", Text(150), 8);
    deflated.WriteFile(folder / "deflated.zip");

    ZipWriter interleaved;
    // The physical order below lists five indices, as many as the three plus two pieces asked for
    // here.
    interleaved.AddInterleaved("Documents/1/Pages/1.fpage", Text(1500), 3, 8);
    interleaved.AddInterleaved("Resources/a.png", Text(400), 2, 0);
    interleaved.SetPhysicalOrder({2, 0, 4, 1, 3});
    interleaved.WriteFile(folder / "interleaved.zip");

    ZipWriter zip64;
    zip64.Add("a.xml", Text(100), 8);
    zip64.Add("b.xml", Text(50), 0);
    zip64.SetZip64(true);
    zip64.SetZip64Items(true);
    zip64.WriteFile(folder / "zip64.zip");

    ZipWriter comment;
    comment.Add("a.xml", Text(60), 0);
    // 65535 bytes is the most that a ZIP archive comment's 16-bit length field can hold.
    comment.SetComment(std::string(65535, 'c'));
    comment.WriteFile(folder / "long_comment.zip");

    ZipWriter empty;
    // An archive with no entries at all.
    empty.WriteFile(folder / "empty.zip");

    std::printf("seeds written to %s\n", folder.c_str());
    return 0;
}
