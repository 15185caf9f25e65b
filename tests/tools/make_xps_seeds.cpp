// Writes the seed inputs of the XPS document fuzz targets: make_xps_seeds [fuzz corpus folder] (default: the
// source tree's fuzz/corpus). The seeds are committed; run this again only to change them.
#include "PathHeavyFixture.h"
#include "XpsBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Opens the file in binary mode, so NUL separators and UTF-16 bytes are written unchanged, and
// truncates any earlier seed of the same name.
void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the text of the first part whose name matches exactly, or an empty string when the
// builder has no such part.
std::string PartText(const XpsBuilder& builder, const std::string& name)
{
    for (const auto& [partName, text] : builder.Parts())
        if (partName == name)
            return text;
    return std::string();
}

} // namespace

int main(int argc, char** argv)
{
    using Flavor = XpsBuilder::Flavor;
    // The default is built from __FILE__, the source path the compiler saw, so it points into the
    // source tree rather than next to the built binary.
    std::filesystem::path corpus =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus";
    std::filesystem::path package = corpus / "fuzz_xps_package";
    std::filesystem::path parts = corpus / "fuzz_xps_document_parts";
    // Both target folders are created up front; create_directories does nothing when they already
    // exist.
    std::filesystem::create_directories(package);
    std::filesystem::create_directories(parts);

    // The path-heavy benchmark fixture's smallest page, alone: tens of thousands of elements that each save,
    // fill and restore.
    std::filesystem::create_directories(corpus / "fuzz_xps_to_pdf");
    Write(corpus / "fuzz_xps_to_pdf" / "path-heavy-page.xps", PathHeavySinglePage(-1, PathHeavyOptions()).bytes());

    Write(package / "two-documents.xps", XpsBuilder::SampleTwoDocuments(Flavor::XPS).bytes());
    Write(package / "two-documents.oxps", XpsBuilder::SampleTwoDocuments(Flavor::OpenXPS).bytes());

    // The same two-document XPS package, with its parts written as UTF-16LE and stored
    // uncompressed (method 0).
    XpsBuilder utf16 = XpsBuilder::SampleTwoDocuments(Flavor::XPS);
    utf16.DefaultOptions().encoding = XpsBuilder::Encoding::UTF16LE;
    utf16.DefaultOptions().method = 0;
    Write(package / "utf16-stored.xps", utf16.bytes());

    XpsBuilder interleaved = XpsBuilder::SampleOnePage(Flavor::XPS);
    // Each part is split into two pieces, and the one page's body is replaced by
    // markup-compatibility content.
    interleaved.DefaultOptions().pieces = 2;
    interleaved.document(0).pages[0].body =
        "<mc:AlternateContent><mc:Choice Requires=\"xps\"><Path/></mc:Choice></mc:AlternateContent>";
    Write(package / "interleaved.xps", interleaved.bytes());

    XpsBuilder alternate = XpsBuilder::SampleOnePage(Flavor::XPS);
    // Under Markup Compatibility a Choice applies only when every prefix in Requires is
    // understood, so a reader that does not know foo must use the Fallback page, 3 by 4, instead
    // of the Choice page, 1 by 2.
    alternate.Override("/Documents/1/Pages/1.fpage",
        "<mc:AlternateContent><mc:Choice Requires=\"xps foo\"><FixedPage Width=\"1\" Height=\"2\"/>"
        "</mc:Choice><mc:Fallback><FixedPage Width=\"3\" Height=\"4\"/></mc:Fallback>"
        "</mc:AlternateContent>");
    alternate.DefaultOptions().method = 0;
    Write(package / "alternate-content.xps", alternate.bytes());

    // The document-parts target: sequence, FixedDocument, DocumentStructure and core properties, NUL apart.
    XpsBuilder sample = XpsBuilder::SampleTwoDocuments(Flavor::XPS);
    // A NUL goes between consecutive parts and none at either end, so the four parts give three
    // separators.
    std::string joined;
    for (const char* name : {"/FixedDocumentSequence.fdseq", "/Documents/1/FixedDocument.fdoc",
             "/Documents/1/Structure/DocStructure.struct", "/docProps/core.xml"}) {
        if (!joined.empty())
            joined += '\0';
        joined += PartText(sample, name);
    }
    Write(parts / "sample.bin", joined);
    // Hand-written parts in the same NUL-separated order: a sequence pointing at the fixed
    // document, a fixed document that names itself again in other letter case and by a relative
    // path, outline entries at levels 1, 3 and 0 with an empty description, and core properties
    // whose created date is not a date.
    Write(parts / "self-reference.bin",
        std::string("<FixedDocumentSequence><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
                    "</FixedDocumentSequence>") +
            '\0' +
            "<FixedDocument><PageContent Source=\"Pages/1.fpage\" Width=\"10\"><PageContent.LinkTargets>"
            "<LinkTarget Name=\"A\"/></PageContent.LinkTargets></PageContent>"
            "<DocumentReference Source=\"/DOCUMENTS/1/fixeddocument.fdoc\"/>"
            "<DocumentReference Source=\"../2/FixedDocument.fdoc\"/></FixedDocument>" +
            '\0' +
            "<DocumentStructure><DocumentStructure.Outline><DocumentOutline>"
            "<OutlineEntry OutlineLevel=\"1\" OutlineTarget=\"#A\" Description=\"\"/>"
            "<OutlineEntry OutlineLevel=\"3\" Description=\"x\"/><OutlineEntry OutlineLevel=\"0\" Description=\"y\"/>"
            "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>" +
            '\0' +
            "<cp:coreProperties><cp:keywords>k</cp:keywords><dcterms:created>bad</dcterms:created></"
            "cp:coreProperties>");
    std::printf("seeds written to %s\n", corpus.c_str());
    return 0;
}
