/*
 * Probes a candidate document by opening it with the XPS reader, refusing it when it has no pages,
 * and loading only its first page to read that page's size. The facts are the page count and that
 * page's width and height, converted to double. Each refusal writes a reason string instead of
 * facts. An XError or out-of-memory exception thrown anywhere in the attempt is caught and becomes
 * a reason too.
 */
#include "core/DocumentProbe.h"

#include "xps/XPSConversionRun.h"

#include "XError.h"
#include "XPSDocument.h"
#include "XPSPage.h"

#include <new>

namespace {

class XPSDocumentProbe final : public DocumentProbe {
public:
    std::optional<DocumentFacts> Probe(const std::filesystem::path& file, std::string& reason) override
    {
        try {
            XPSDocument document;
            if (!document.Open(file)) {
                reason = XPSConversionReason(document.lastError());
                return std::nullopt;
            }
            if (document.pageCount <= 0) {
                reason = "the document has no pages";
                return std::nullopt;
            }
            XPSPage* page = document.PageAt(0);
            page->Load();
            DocumentFacts facts;
            facts.numOfPages = document.pageCount;
            facts.width = static_cast<double>(page->width);
            facts.height = static_cast<double>(page->height);
            return facts;
        } catch (const XError& error) {
            reason = "its first page cannot be loaded: " + XPSConversionReason(error.code);
            return std::nullopt;
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
            return std::nullopt;
        }
    }
};

} // namespace

std::unique_ptr<DocumentProbe> MakeXPSDocumentProbe()
{
    return std::make_unique<XPSDocumentProbe>();
}
