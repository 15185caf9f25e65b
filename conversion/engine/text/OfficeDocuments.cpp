/*
 * Dispatches a text job's document kind to the reader for its format. Web archives and Word 2003
 * XML are read whole as text and parsed from memory. OpenDocument and Office Open XML packages are
 * read straight from the file. Word 97-2003 and OpenOffice.org 1.x text go through LibreOffice to
 * OpenDocument bytes, which the OpenDocument reader then parses. An allocation failure in any
 * reader becomes an error message instead of an exception.
 */
#include "engine/text/OfficeDocuments.h"

#include "engine/images/ImageConversion.h"
#include "engine/text/DocxReader.h"
#include "engine/text/OdtReader.h"
#include "engine/text/TextDecoding.h"
#include "engine/text/WebArchiveReader.h"
#include "engine/text/Word2003Reader.h"

#include "PlatformOffice.h"

#include <new>

namespace {

bool ReadThroughOffice(int32_t kind, const std::filesystem::path& file, StyledText* text, std::string* error)
{
    // Only Word 97-2003 files get the OLE2 signature check, so a wrong file is refused before
    // LibreOffice is started. OpenOffice.org 1.x files go straight to conversion.
    const bool word = kind == DocumentKindWordDoc;
    if (word && !PlatformHasOle2Signature(file)) {
        *error = "not a Word document";
        return false;
    }
    std::string odt;
    switch (PlatformOfficeConvert(file, "odt", "odt", &odt, error)) {
    case PlatformOfficeStatus::kDone: break;
    case PlatformOfficeStatus::kNoProgram:
        *error = word ? kWordNeedsOffice : "OpenOffice.org text documents need LibreOffice (soffice)";
        return false;
    // On kFailed the converter has already put its reason in `error`, so it is left as it is.
    case PlatformOfficeStatus::kFailed: return false;
    }
    // The converted package is parsed from memory, so the OpenDocument reader's rules and error
    // messages apply to it unchanged.
    return ReadOdtBytes(odt, text, error);
}

} // namespace

// Must list the same kinds that ReadOfficeDocument switches on. A kind accepted here but missing
// there would be refused later as "unsupported document type".
bool IsOfficeDocumentKind(int32_t kind)
{
    switch (kind) {
    case DocumentKindWebArchive:
    case DocumentKindOpenDocumentText:
    case DocumentKindOpenDocumentTextTemplate:
    case DocumentKindOpenOfficeText:
    case DocumentKindOpenOfficeTextTemplate:
    case DocumentKindWordDocument:
    case DocumentKindWordML:
    case DocumentKindWordDoc:
    case DocumentKindOpenDocumentTextMaster:
    case DocumentKindOpenDocumentTextWeb:
    case DocumentKindOfficeTemplate: return true;
    default: return false;
    }
}

bool ReadOfficeDocument(int32_t kind, const std::filesystem::path& file, StyledText* text, std::string* error)
{
    // A std::bad_alloc from any reader below ends here as a plain error, so callers only have to
    // check the returned bool.
    try {
        switch (kind) {
        case DocumentKindWebArchive:
        case DocumentKindWordML: {
            std::string bytes;
            if (!ReadWholeTextFile(file, &bytes, error))
                return false;
            return kind == DocumentKindWebArchive ? ReadWebArchive(bytes, text, error)
                                                  : ReadWord2003Xml(bytes, text, error);
        }
        case DocumentKindOpenDocumentText:
        case DocumentKindOpenDocumentTextTemplate:
        case DocumentKindOpenDocumentTextMaster:
        case DocumentKindOpenDocumentTextWeb: return ReadOdt(file, text, error);
        case DocumentKindWordDocument:
        case DocumentKindOfficeTemplate: return ReadDocx(file, text, error);
        case DocumentKindWordDoc:
        case DocumentKindOpenOfficeText:
        case DocumentKindOpenOfficeTextTemplate: return ReadThroughOffice(kind, file, text, error);
        default: *error = "unsupported document type"; return false;
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the document";
        return false;
    }
}
