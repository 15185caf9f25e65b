// Writes the seed inputs of the office reader fuzz targets: make_office_seeds [fuzz corpus folder] (default: the
// source tree's fuzz/corpus). fuzz_docx_reader gets the .docx and Word 2003 XML samples the reader tests use and
// a few of their hostile forms (a looping style chain, deep nesting, entities, a truncated package);
// fuzz_odt_reader the .odt sample and its hostile forms; fuzz_webarchive_reader the web-archive sample (XML and
// binary property list), a plain-text one and one without a main resource. The seeds are committed; run this
// again only to change them.
#include "../conversion/engine/text/OfficeFixtures.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace office_fixtures;

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string BinaryPlist(const std::string& xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (root == nullptr)
        return std::string();
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    plist_free(root);
    const std::string out(binary != nullptr ? binary : "", binary != nullptr ? length : 0);
    free(binary);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus";
    const std::filesystem::path docx = root / "fuzz_docx_reader";
    const std::filesystem::path odt = root / "fuzz_odt_reader";
    const std::filesystem::path web = root / "fuzz_webarchive_reader";
    for (const auto& folder : {docx, odt, web})
        std::filesystem::create_directories(folder);

    Write(docx / "sample.docx", SampleDocx());
    Write(docx / "sample-2003.xml", SampleWord2003Xml());
    Write(docx / "truncated.docx", SampleDocx().substr(0, 700));
    Write(docx / "deep.docx", MakeDocx(Nested("<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", 300, "")));
    Write(docx / "entities.xml",
        "<?xml version=\"1.0\"?><!DOCTYPE w:wordDocument [<!ENTITY a \"aaaa\">]><w:wordDocument><w:body><w:p><w:r>"
        "<w:t>&a;</w:t></w:r></w:p></w:body></w:wordDocument>");
    Write(docx / "deep-2003.xml", MakeWord2003Xml(Nested("<wx:sub-section>", "</wx:sub-section>", 300, "<w:p/>")));

    Write(odt / "sample.odt", SampleOdt());
    Write(odt / "deep-lists.odt",
        MakeOdt(Nested("<text:list><text:list-item>", "</text:list-item></text:list>", 300, "<text:p>x</text:p>")));
    Write(odt / "spaces.odt", MakeOdt("<text:p>a<text:s text:c=\"99999999999\"/>b<text:tab/></text:p>"));
    Write(odt / "truncated.odt", SampleOdt().substr(0, 900));

    const std::string archive = SampleWebArchive();
    Write(web / "sample.webarchive", archive);
    Write(web / "sample-binary.webarchive", BinaryPlist(archive));
    Write(web / "plain.webarchive", MakeWebArchive("first\nsecond", "UTF-16", "text/plain"));
    Write(web / "no-main.webarchive", MakeWebArchive("x", "UTF-8", "text/html", false));
    std::printf("seeds written under %s\n", root.c_str());
    return 0;
}
