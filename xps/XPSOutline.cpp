// The document outline: the DocumentStructure parts of the FixedDocuments turned into one XOutlineItem tree.
#include "XDestination.h"
#include "XMLNode.h"
#include "XNumberReader.h"
#include "XPSDocument.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// LinkTargets by name (the first of a name wins, as a walk of the chain finds it).
class LinkTargetIndex {
public:
    explicit LinkTargetIndex(XPSLinkTarget* chain)
    {
        for (XPSLinkTarget* target = chain; target; target = target->next.get())
            m_Targets.try_emplace(target->name, target);
    }
    XPSLinkTarget* Find(std::string_view name) const
    {
        auto found = m_Targets.find(name);
        return found == m_Targets.end() ? nullptr : found->second;
    }

private:
    std::unordered_map<std::string_view, XPSLinkTarget*> m_Targets;
};

std::unique_ptr<XOutlineItem> MakeEntry(XMLNode* entry, const LinkTargetIndex& targets, int32_t* level)
{
    const char* levelText = XMLNode::GetAttribute(entry, "OutlineLevel");
    const char* targetText = XMLNode::GetAttribute(entry, "OutlineTarget");
    const char* description = XMLNode::GetAttribute(entry, "Description");
    std::string_view target = targetText ? targetText : ""; // an entry without target leads to page 0
    size_t hash = target.rfind('#');
    std::string_view fragment = hash == std::string_view::npos ? target : target.substr(hash + 1);

    auto item = std::make_unique<XOutlineItem>();
    if (XPSLinkTarget* linkTarget = targets.Find(fragment)) {
        item->destination = std::make_unique<XNamedDestination>(linkTarget->name.c_str(), linkTarget->pageIndex, 0,
            XPoint(0, 0), XPoint(0, 0), std::vector<uint8_t>(), nullptr, 0);
    } else {
        int32_t page = 0;
        if (!fragment.empty() && fragment[0] >= '0' && fragment[0] <= '9')
            page = XNumberReader::ReadInt32(fragment);
        item->destination =
            std::make_unique<XGotoDestination>(page, 0, XPoint(0, 0), XPoint(0, 0), std::vector<uint8_t>(), nullptr, 0);
    }
    // Always a copy of its own, also of the empty text: the parsed tree is freed after the outline is built.
    size_t length = std::strlen(description);
    auto title = std::make_unique<char[]>(length + 1);
    std::memcpy(title.get(), description, length + 1);
    item->SetTitle(std::move(title));
    *level = levelText ? XNumberReader::ReadInt32(levelText) : 1;
    item->topLevel = *level == 1 ? 1 : 0;
    return item;
}

std::unique_ptr<XOutlineItem> BuildOutlineWith(
    XMLNode* documentOutline, XPSLinkTarget* linkTargets, const LinkTargetIndex& targets)
{
    if (!linkTargets)
        return nullptr; // a document without LinkTargets gets no outline
    std::unique_ptr<XOutlineItem> root;
    // path[k] is the last item at depth k + 1 along the rightmost path of the tree: the item the placement
    // walk from the root reaches at that depth. It replaces the walk, so each entry is placed in O(1).
    std::vector<XOutlineItem*> path;
    int32_t previousLevel = 0;
    for (XMLNode* child = documentOutline->firstChild; child; child = child->nextSibling) {
        if (child->name != "OutlineEntry" || !XMLNode::GetAttribute(child, "Description"))
            continue;
        int32_t level = 1;
        std::unique_ptr<XOutlineItem> item = MakeEntry(child, targets, &level);
        XOutlineItem* added = item.get();
        if (!root) {
            root = std::move(item);
            path.assign(1, added);
            previousLevel = level;
            continue;
        }
        // The walk stops at the depth equal to the level, or where the rightmost path ends.
        size_t k = path.size() - 1;
        if (level >= 1 && static_cast<int64_t>(level) - 1 < static_cast<int64_t>(k))
            k = static_cast<size_t>(level - 1);
        XOutlineItem* at = path[k];
        if (previousLevel < level) {
            // As first child; children the item already had are displaced (and freed), as the walk would
            // no longer reach them.
            at->firstChild = std::move(item);
            path.resize(k + 1);
            path.push_back(added);
        } else {
            // `at` is the last item of its level.
            at->nextSibling = std::move(item);
            path.resize(k);
            path.push_back(added);
        }
        previousLevel = level;
    }
    return root;
}

std::unique_ptr<XOutlineItem> FindDocumentOutlineWith(
    XMLNode* root, XPSLinkTarget* linkTargets, const LinkTargetIndex& targets)
{
    if (!root || root->name != "DocumentStructure")
        return nullptr;
    XMLNode* outline = root->firstChild;
    if (!outline || outline->name != "DocumentStructure.Outline")
        return nullptr;
    XMLNode* documentOutline = outline->firstChild;
    if (!documentOutline || documentOutline->name != "DocumentOutline")
        return nullptr;
    return BuildOutlineWith(documentOutline, linkTargets, targets);
}

std::unique_ptr<XOutlineItem> ParseDocumentStructureWith(
    XPSFixedDocument* fixedDocument, XZipArchive* archive, XPSLinkTarget* linkTargets, const LinkTargetIndex& targets)
{
    if (!fixedDocument->structurePartName)
        return nullptr;
    XMLNode tree;
    {
        std::unique_ptr<XPSPart> part = archive->ReadPart(*fixedDocument->structurePartName);
        XMLNode::Parse(&tree, reinterpret_cast<const char*>(part->data.get()), static_cast<size_t>(part->size));
    }
    return FindDocumentOutlineWith(tree.firstChild, linkTargets, targets);
}

} // namespace

std::unique_ptr<XOutlineItem> BuildOutline(XMLNode* documentOutline, XPSLinkTarget* linkTargets)
{
    return BuildOutlineWith(documentOutline, linkTargets, LinkTargetIndex(linkTargets));
}

std::unique_ptr<XOutlineItem> FindDocumentOutline(XMLNode* root, XPSLinkTarget* linkTargets)
{
    return FindDocumentOutlineWith(root, linkTargets, LinkTargetIndex(linkTargets));
}

std::unique_ptr<XOutlineItem> ParseDocumentStructure(
    XPSFixedDocument* fixedDocument, XZipArchive* archive, XPSLinkTarget* linkTargets)
{
    return ParseDocumentStructureWith(fixedDocument, archive, linkTargets, LinkTargetIndex(linkTargets));
}

XOutlineAttachPoint FindOutlineAttachPoint(XOutlineItem* item, int32_t depth, int32_t wantedDepth)
{
    while (item) {
        while (item->nextSibling)
            item = item->nextSibling.get();
        if (wantedDepth == depth || !item->firstChild)
            break;
        item = item->firstChild.get();
        ++depth;
    }
    return XOutlineAttachPoint{item, depth};
}

void XPSDocument::LoadOutline()
{
    outline.reset();
    LinkTargetIndex targets(linkTargets.get());
    XOutlineItem* lastTop = nullptr;
    for (XPSFixedDocument* document = fixedDocuments.get(); document; document = document->next.get()) {
        if (!document->structurePartName)
            continue;
        std::unique_ptr<XOutlineItem> result =
            ParseDocumentStructureWith(document, &archive, linkTargets.get(), targets);
        if (!result)
            continue;
        XOutlineItem* first = result.get();
        if (!outline)
            outline = std::move(result);
        else
            lastTop->nextSibling = std::move(result);
        lastTop = first;
        while (lastTop->nextSibling)
            lastTop = lastTop->nextSibling.get();
    }
}
