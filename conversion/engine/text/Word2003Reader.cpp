/*
 * Reads a Word 2003 XML document into StyledText. A byte scan first confirms the root element is
 * w:wordDocument, then the size is capped and the bytes are parsed into an OfficeXmlTree. The
 * root's w:body, w:styles and w:lists go to ReadWordprocessingBody in the Word 2003 dialect. Every
 * refusal sets `error` and returns false, running out of memory included.
 */
#include "engine/text/Word2003Reader.h"

#include "engine/text/OfficeXml.h"
#include "engine/text/WordprocessingML.h"

#include "XMLNode.h"

#include <new>

// Skips an optional UTF-8 byte-order mark, white space, processing instructions and comments. It
// then requires the name w:wordDocument followed by a character that ends a tag name. An
// unterminated instruction or comment gives false.
bool LooksLikeWord2003Xml(std::string_view bytes)
{
    // Skip the declaration, processing instructions (mso-application), comments and white space.
    size_t i = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        i = 3;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (bytes.substr(i, 2) == "<?") {
            const size_t end = bytes.find("?>", i + 2);
            if (end == std::string_view::npos)
                return false;
            i = end + 2;
        } else if (bytes.substr(i, 4) == "<!--") {
            const size_t end = bytes.find("-->", i + 4);
            if (end == std::string_view::npos)
                return false;
            i = end + 3;
        } else {
            break;
        }
    }
    constexpr std::string_view kRoot = "<w:wordDocument";
    // At least one byte must follow the name, so "<w:wordDocument" at the very end gives false,
    // and "<w:wordDocumentX" fails on the byte after it.
    if (bytes.substr(i, kRoot.size()) != kRoot || i + kRoot.size() >= bytes.size())
        return false;
    const char after = bytes[i + kRoot.size()];
    return after == ' ' || after == '>' || after == '\t' || after == '\r' || after == '\n' || after == '/';
}

bool ReadWord2003Xml(std::string_view bytes, StyledText* text, std::string* error)
{
    // The scan comes before the size check, so a large file of another kind reports "unsupported
    // document type".
    if (!LooksLikeWord2003Xml(bytes)) {
        *error = "unsupported document type";
        return false;
    }
    if (bytes.size() > kMaxOfficeXmlPartBytes) {
        *error = "the document is larger than 64 MiB";
        return false;
    }
    try {
        const std::string terminated(bytes); // the parser reads up to a NUL
        OfficeXmlTree tree;
        if (!tree.Parse(terminated.c_str(), terminated.size(), error))
            return false;
        const XMLNode* root = tree.Root();
        // The scan only compared bytes; this confirms that the parsed root element has the same
        // name.
        if (root->name != "w:wordDocument") {
            *error = "unsupported document type";
            return false;
        }
        const XMLNode* body = ChildElement(root, "w:body");
        if (body == nullptr) {
            *error = "the document has no body";
            return false;
        }
        // w:styles and w:lists may be absent; the null pointers are passed on and the body is then
        // read with defaults only.
        return ReadWordprocessingBody(
            body, ChildElement(root, "w:styles"), ChildElement(root, "w:lists"), WordDialect::Word2003, text, error);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the document";
        return false;
    }
}
