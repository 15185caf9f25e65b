/*
 * Reads the OPC core-properties part of an XPS package into an XPSCoreProperties record.
 * ReadCoreProperties parses "/_rels/.rels", takes the part named by the last relationship of the
 * core-properties type, parses that part and passes each child of its root element, with its text,
 * to SetByElementName. SetByElementName looks the element name up in a table of member-function
 * pointers and calls the matching setter. Each setter stores a copy of the text, and the date
 * setters also convert it with ParseW3CDate. When no such relationship exists, coreProperties is
 * left untouched and no error is raised.
 */
#include "XPSCoreProperties.h"

#include "XError.h"
#include "XMLNode.h"
#include "XPSDocument.h"
#include "XPSPartNames.h"
#include "XTextUtil.h"

namespace {

time_t ParseTime(const std::string& text)
{
    return ParseW3CDate(text.c_str());
}

} // namespace

void XPSCoreProperties::SetTitle(std::string_view text)
{
    title.emplace(text);
}
void XPSCoreProperties::SetSubject(std::string_view text)
{
    subject.emplace(text);
}
void XPSCoreProperties::SetCreator(std::string_view text)
{
    creator.emplace(text);
}
void XPSCoreProperties::SetContentStatus(std::string_view text)
{
    contentStatus.emplace(text);
}
void XPSCoreProperties::SetCategory(std::string_view text)
{
    category.emplace(text);
}
void XPSCoreProperties::SetCreated(std::string_view text)
{
    created.emplace(text);
    // The stored copy is parsed rather than `text`, because ParseTime hands a C string to
    // ParseW3CDate and a string_view need not end in a nul.
    createdTime = ParseTime(*created);
}
void XPSCoreProperties::SetModified(std::string_view text)
{
    modified.emplace(text);
    modifiedTime = ParseTime(*modified);
}
void XPSCoreProperties::SetVersion(std::string_view text)
{
    version.emplace(text);
}
void XPSCoreProperties::SetRevision(std::string_view text)
{
    revision.emplace(text);
}
void XPSCoreProperties::SetLastModifiedBy(std::string_view text)
{
    lastModifiedBy.emplace(text);
}
void XPSCoreProperties::SetLastPrinted(std::string_view text)
{
    lastPrinted.emplace(text);
    lastPrintedTime = ParseTime(*lastPrinted);
}
void XPSCoreProperties::SetContentType(std::string_view text)
{
    contentType.emplace(text);
}
void XPSCoreProperties::SetDescription(std::string_view text)
{
    description.emplace(text);
}
void XPSCoreProperties::SetIdentifier(std::string_view text)
{
    identifier.emplace(text);
}
void XPSCoreProperties::SetKeywords(std::string_view text)
{
    keywords.emplace(text);
}
void XPSCoreProperties::SetLanguage(std::string_view text)
{
    language.emplace(text);
}

bool XPSCoreProperties::SetByElementName(std::string_view element, std::string_view text)
{
    using Setter = void (XPSCoreProperties::*)(std::string_view);
    struct Row {
        std::string_view element;
        Setter setter;
    };
    // Names compare with their prefixes as written. Keywords are also read as 'cp:keywords', the name
    // core-properties parts actually use, so that they reach the PDF document information.
    static constexpr Row kRows[] = {
        {"dc:title", &XPSCoreProperties::SetTitle},
        {"dc:subject", &XPSCoreProperties::SetSubject},
        {"dc:creator", &XPSCoreProperties::SetCreator},
        {"contentStatus", &XPSCoreProperties::SetContentStatus},
        {"category", &XPSCoreProperties::SetCategory},
        {"dcterms:created", &XPSCoreProperties::SetCreated},
        {"dcterms:modified", &XPSCoreProperties::SetModified},
        {"version", &XPSCoreProperties::SetVersion},
        {"revision", &XPSCoreProperties::SetRevision},
        {"dc:lastModifiedBy", &XPSCoreProperties::SetLastModifiedBy},
        {"lastPrinted", &XPSCoreProperties::SetLastPrinted},
        {"contentType", &XPSCoreProperties::SetContentType},
        {"dc:description", &XPSCoreProperties::SetDescription},
        {"dc:identifier", &XPSCoreProperties::SetIdentifier},
        {"keywords", &XPSCoreProperties::SetKeywords},
        {"cp:keywords", &XPSCoreProperties::SetKeywords},
        {"dc:language", &XPSCoreProperties::SetLanguage},
    };
    for (const Row& row : kRows) {
        // The comparison is exact, so "DC:title" or a different prefix bound to the same namespace
        // finds no row and the call returns false.
        if (row.element == element) {
            (this->*row.setter)(text);
            return true;
        }
    }
    return false;
}

void XPSDocument::ReadCoreProperties()
{
    std::string partName;
    bool found = false;
    {
        XMLNode rels;
        {
            // This inner scope drops the raw relationships bytes right after parsing, so only the
            // tree stays alive during the walk.
            std::unique_ptr<XPSPart> part = archive.ReadPart("/_rels/.rels");
            XMLNode::Parse(&rels, reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
        }
        XMLNode* root = rels.firstChild;
        // An empty part, or one whose first node is not "Relationships", is refused as an error,
        // unlike a missing core-properties relationship.
        if (!root || root->name != "Relationships")
            throw XError(XErrorCodes::kRelationshipsRoot);
        for (XMLNode* child = root->firstChild; child; child = child->nextSibling) {
            if (child->name != "Relationship")
                continue;
            const char* type = XMLNode::GetAttribute(child, "Type");
            const char* target = XMLNode::GetAttribute(child, "Target");
            if (type && target && kCorePropertiesRelationshipType == type) {
                // Targets are resolved against an empty base, so a relative Target is taken from
                // the package root.
                partName = ResolvePartName("", target); // the last such relationship wins
                found = true;
            }
        }
    }
    if (!found)
        return;
    std::unique_ptr<XPSPart> part = archive.ReadPart(partName);
    // The record is created before parsing so it exists during the walk. If parsing throws, it is
    // reset to null and the exception is rethrown, so no empty record is left behind.
    coreProperties = std::make_unique<XPSCoreProperties>();
    XMLNode tree;
    try {
        XMLNode::Parse(&tree, reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
    } catch (...) {
        coreProperties.reset();
        throw;
    }
    part.reset();
    XMLNode* root = tree.firstChild;
    if (!root)
        return;
    // Only the direct children of the root are read. Children without text leave their field
    // absent, and unknown names are ignored because the false result is discarded.
    for (XMLNode* child = root->firstChild; child; child = child->nextSibling)
        if (child->text)
            coreProperties->SetByElementName(child->name, *child->text);
}
