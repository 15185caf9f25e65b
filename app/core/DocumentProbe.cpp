#include "core/DocumentProbe.h"

#include "XError.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <new>

namespace {

class XPSDocumentProbe final : public DocumentProbe {
public:
    std::optional<DocumentFacts> Probe(const std::filesystem::path& file) override
    {
        try {
            XPSDocument document;
            if (!document.Open(file) || document.pageCount <= 0) {
                return std::nullopt;
            }
            XPSPage* page = document.PageAt(0);
            page->Load();
            DocumentFacts facts;
            facts.numOfPages = document.pageCount;
            facts.width = static_cast<double>(page->width);
            facts.height = static_cast<double>(page->height);
            return facts;
        } catch (const XError&) {
            return std::nullopt;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
};

} // namespace

std::unique_ptr<DocumentProbe> MakeXPSDocumentProbe()
{
    return std::make_unique<XPSDocumentProbe>();
}
