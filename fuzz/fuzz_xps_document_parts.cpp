// The markup parts of a fixed package from arbitrary bytes: the input, split at NUL bytes, replaces the
// FixedDocumentSequence, the first FixedDocument, its DocumentStructure and the core-properties part of a
// builder package, so that mutations reach the package walk, the outline and the core properties rather than
// the ZIP layer. Must never crash, hang, recurse without bound or allocate beyond the malloc limit.
#include "FuzzMallocLimit.h"
#include "XError.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XPSPage.h"
#include "XpsBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 1 << 20;

const char* const kParts[] = {"/FixedDocumentSequence.fdseq", "/Documents/1/FixedDocument.fdoc",
    "/Documents/1/Structure/DocStructure.struct", "/docProps/core.xml"};

template <typename F>
void Try(F&& action)
{
    try {
        action();
    } catch (const XError&) {
    } catch (const std::bad_alloc&) {}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzMallocLimit(argc, argv, 128);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    XpsBuilder builder = XpsBuilder::SampleTwoDocuments(XpsBuilder::Flavor::XPS);
    builder.DefaultOptions().method = 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const char* part : kParts) {
        size_t end = input.find('\0');
        builder.Override(part, std::string(input.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + 1);
    }
    std::string bytes = builder.bytes();
    XPSDocument document;
    if (!document.OpenStream(new XMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
        return 0;
    for (XPSPage* page = document.pages.get(); page; page = page->next.get()) {
        document.currentPage = page;
        Try([&] { page->Load(); });
        MarkLinkTargetPage(&document, XRect{0, 0, 1, 1}, "/Documents/1/Pages", "#1");
    }
    Try([&] { document.LoadOutline(); });
    Try([&] { document.ReadCoreProperties(); });
    std::map<std::string, int32_t> resources;
    Try([&] { document.CountRequiredResources(resources, 1, document.pageCount); });
    return 0;
}
