// A whole XPS package from arbitrary bytes: opened over a memory stream, every page loaded and measured,
// links resolved, the outline built, the core properties read and the required resources counted. Must never
// crash, hang, recurse without bound or allocate beyond the 64 MB malloc limit: every failure is an XError.
#include "FuzzMallocLimit.h"
#include "XError.h"
#include "XMemoryStream.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int32_t kMaxPagesLoaded = 64;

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
    AddFuzzMallocLimit(argc, argv, 64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    XPSDocument document;
    if (!document.OpenStream(new XMemoryStream(data, size)))
        return 0;
    int32_t loaded = 0;
    for (XPSPage* page = document.pages.get(); page && loaded < kMaxPagesLoaded; page = page->next.get(), ++loaded) {
        document.currentPage = page;
        Try([&] { page->Load(); });
        Try([&] { (void)document.GetPageBoundsByIndex(page->index); });
        for (const char* uri : {"#0", "#1", "http://x/y", "other.fpage", "#zz"})
            MarkLinkTargetPage(&document, XRect{0, 0, 1, 1}, "/Documents/1/Pages", uri);
        if (document.linkTargets)
            MarkLinkTargetPage(&document, XRect{0, 0, 1, 1}, "", "#" + document.linkTargets->name);
    }
    Try([&] { document.LoadOutline(); });
    Try([&] { document.ReadCoreProperties(); });
    std::map<std::string, int32_t> resources;
    Try([&] { document.CountRequiredResources(resources, 1, kMaxPagesLoaded); });
    return 0;
}
