/*
 * Reads a Word package into StyledText. ReadPackage finds the main part through the root
 * relationships, falling back to "word/document.xml", and requires a w:document root with a
 * w:body. It then finds the styles and numbering parts through the main part's own relationships
 * file and passes the body and both roots to ReadWordprocessingBody. ResolveTarget and
 * RelationshipsOf turn relationship targets and part names into package paths. RelatedPart and
 * OptionalPart give an empty name or null where the main part would give an error, so a missing
 * optional part never fails the read.
 */
#include "engine/text/DocxReader.h"

#include "engine/text/OfficeXml.h"
#include "engine/text/WordprocessingML.h"

#include "XMLNode.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Relationship types are matched by this suffix, so any type URI that ends in "/officeDocument"
// names the main part.
constexpr std::string_view kOfficeDocumentType = "/officeDocument";

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The part a relationship target names, relative to the folder of `source` ("word/document.xml"); an absolute
// target ("/word/styles.xml") is taken from the package's root. Empty when it climbs out of the package.
std::string ResolveTarget(std::string_view source, std::string_view target)
{
    std::string base;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        // A relative target keeps the source's folder with its trailing slash; a source without a
        // slash, such as the empty source used for the root relationships, gives an empty base.
        const size_t slash = source.rfind('/');
        if (slash != std::string_view::npos)
            base = std::string(source.substr(0, slash + 1));
    }
    std::string path = base + std::string(target);
    // Resolve "." and ".." segments.
    std::vector<std::string> segments;
    size_t start = 0;
    // The loop runs once past the last slash so the final segment is read. Empty segments from
    // doubled or trailing slashes are dropped. Example: "word/" + "../media/a.png" pushes "word",
    // pops it, then keeps "media" and "a.png", giving "media/a.png".
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." with nothing left to pop climbs out of the package: "word/../../x" gives an
            // empty result.
            if (segments.empty())
                return std::string();
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& segment : segments)
        out += (out.empty() ? "" : "/") + segment;
    return out;
}

// The target of the first relationship in `relsPart` whose type ends with `typeEnd`, resolved against
// `source`; empty when there is none or the part cannot be read.
std::string RelatedPart(
    OfficePackage& package, const std::string& relsPart, std::string_view source, std::string_view typeEnd)
{
    // Read errors are collected in `ignored` and dropped, because a missing or broken
    // relationships part only means the relation is not found.
    std::string bytes, ignored;
    if (!package.Has(relsPart) || !package.Read(relsPart, &bytes, &ignored))
        return std::string();
    OfficeXmlTree tree;
    if (!tree.Parse(bytes.c_str(), bytes.size(), &ignored))
        return std::string();
    // Only direct children of the root are scanned, compared by local name so any prefix is
    // accepted; the first match in document order wins.
    for (const XMLNode* r = tree.Root()->firstChild; r != nullptr; r = r->nextSibling) {
        if (LocalName(r) != "Relationship")
            continue;
        const char* type = Attribute(r, "Type");
        const char* target = Attribute(r, "Target");
        const char* mode = Attribute(r, "TargetMode");
        // Externally targeted relationships point outside the package, so they are never resolved
        // as parts.
        if (type != nullptr && target != nullptr && EndsWith(type, typeEnd) &&
            (mode == nullptr || std::string_view(mode) != "External"))
            return ResolveTarget(source, target);
    }
    return std::string();
}

// The relationships part of `part` ("word/document.xml" -> "word/_rels/document.xml.rels").
std::string RelationshipsOf(const std::string& part)
{
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// An optional part (styles, numbering): parsed when present and readable, its root element returned.
const XMLNode* OptionalPart(OfficePackage& package, const std::string& name, OfficeXmlTree* tree)
{
    // An empty name, which is what RelatedPart gives when no relationship exists, also yields
    // null, so an absent styles or numbering part reads as none.
    std::string bytes, ignored;
    if (name.empty() || !package.Has(name) || !package.Read(name, &bytes, &ignored))
        return nullptr;
    if (!tree->Parse(bytes.c_str(), bytes.size(), &ignored))
        return nullptr;
    return tree->Root();
}

bool ReadPackage(OfficePackage& package, StyledText* text, std::string* error)
{
    // The empty source makes the root relationship targets resolve from the package root.
    std::string main = RelatedPart(package, "_rels/.rels", "", kOfficeDocumentType);
    // The fallback also covers a relationship that names a part the package does not contain.
    if (main.empty() || !package.Has(main))
        main = "word/document.xml";
    if (!package.Has(main)) {
        *error = "unsupported document type";
        return false;
    }
    std::string bytes;
    if (!package.Read(main, &bytes, error))
        return false;
    OfficeXmlTree document;
    if (!document.Parse(bytes.c_str(), bytes.size(), error))
        return false;
    const XMLNode* root = document.Root();
    // The prefixed name is compared literally, so only a root written as "w:document" is accepted.
    if (root->name != "w:document") {
        *error = "unsupported document type";
        return false;
    }
    const XMLNode* body = ChildElement(root, "w:body");
    if (body == nullptr) {
        *error = "the document has no body";
        return false;
    }
    const std::string rels = RelationshipsOf(main);
    std::string stylesName = RelatedPart(package, rels, main, "/styles");
    std::string numberingName = RelatedPart(package, rels, main, "/numbering");
    // The trees live in this scope because the roots handed to ReadWordprocessingBody point into
    // them.
    OfficeXmlTree styles, numbering;
    const XMLNode* stylesRoot = OptionalPart(package, stylesName, &styles);
    const XMLNode* numberingRoot = OptionalPart(package, numberingName, &numbering);
    return ReadWordprocessingBody(body, stylesRoot, numberingRoot, WordDialect::OfficeOpenXml, text, error);
}

} // namespace

bool ReadDocx(const std::filesystem::path& file, StyledText* text, std::string* error)
{
    // Only memory exhaustion is turned into an error here; any other exception passes to the
    // caller.
    try {
        OfficePackage package;
        return package.Open(file, error) && ReadPackage(package, text, error);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the document";
        return false;
    }
}

bool ReadDocxBytes(std::string_view bytes, StyledText* text, std::string* error)
{
    try {
        OfficePackage package;
        return package.OpenBytes(bytes, error) && ReadPackage(package, text, error);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the document";
        return false;
    }
}
