// Elements and attributes of a parse share storage blocks; these tests take parsed objects out of the tree,
// mix them with heap-made ones and release them in any order. AddressSanitizer reports a block freed while
// one of its objects is still read, LeakSanitizer a block or heap object never freed.
#include "TestStrings.h"
#include "XMLNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The siblings of `first` in chain order.
std::vector<XMLNode*> Chain(XMLNode* first)
{
    std::vector<XMLNode*> nodes;
    for (XMLNode* n = first; n != nullptr; n = n->nextSibling)
        nodes.push_back(n);
    return nodes;
}

} // namespace

// Parsed elements taken over by a caller are released one by one, in an order unrelated to the parse,
// and each stays readable until its own release.
TEST(XmlParser, TakenElementsAreReleasedOneByOneInAnyOrder)
{
    std::vector<XMLNode*> elements;
    {
        XMLNode container;
        XMLNode::Parse(&container, "<a k='1'/><b k='2'><c/></b><d k='4'/>", 0);
        elements = Chain(container.firstChild);
        container.ownsChildren = 0;
    }
    ASSERT_EQ(elements.size(), 3u);
    for (XMLNode* e : elements)
        e->nextSibling = nullptr; // each now stands alone
    delete elements[1]; // "b" with its child
    EXPECT_EQ(elements[2]->name, "d");
    EXPECT_STREQ(XMLNode::GetAttribute(elements[2], "k"), "4");
    delete elements[2];
    EXPECT_EQ(elements[0]->name, "a");
    EXPECT_STREQ(XMLNode::GetAttribute(elements[0], "k"), "1");
    delete elements[0]; // the last object of the parse
}

// One element kept from the middle of a parse spread over many blocks outlives the rest of the tree.
TEST(XmlParser, ElementKeptFromALargeParseOutlivesTheRest)
{
    constexpr size_t kCount = 50000; // several megabytes of elements, so many blocks
    const std::string xml = "<r>" + Repeat("<e name='some long attribute value here'>text</e>", kCount) + "</r>";
    XMLNode* kept = nullptr;
    {
        XMLNode container;
        XMLNode::Parse(&container, xml.c_str(), xml.size());
        XMLNode* before = container.firstChild->firstChild;
        for (size_t i = 1; i < kCount / 2; ++i)
            before = before->nextSibling;
        kept = before->nextSibling;
        before->nextSibling = kept->nextSibling; // unlinked: freeing the container leaves it
        kept->nextSibling = nullptr;
        kept->parent = nullptr;
    }
    EXPECT_EQ(kept->name, "e");
    EXPECT_EQ(kept->text, "text");
    EXPECT_STREQ(XMLNode::GetAttribute(kept, "name"), "some long attribute value here");
    delete kept;
}

// A heap-made attribute joined to a parsed element is freed with the parsed tree, and a parsed element
// moved under a heap-made one is freed with that one, after the rest of its parse is gone.
TEST(XmlParser, HeapMadeAndParsedObjectsMixInOneTree)
{
    auto* heapElement = new XMLNode;
    heapElement->name = "heap";
    heapElement->attributes = new XMLAttribute{"h", "1", nullptr};
    {
        XMLNode container;
        XMLNode::Parse(&container, "<root x='1'><moved y='2'/><stays/></root>", 0);
        XMLNode* root = container.firstChild;
        root->attributes = new XMLAttribute{"added", "3", root->attributes};
        EXPECT_STREQ(XMLNode::GetAttribute(root, "added"), "3");
        EXPECT_STREQ(XMLNode::GetAttribute(root, "x"), "1");
        XMLNode* moved = root->firstChild;
        root->firstChild = moved->nextSibling;
        moved->nextSibling = nullptr;
        moved->parent = heapElement;
        heapElement->firstChild = moved;
    }
    ASSERT_NE(heapElement->firstChild, nullptr);
    EXPECT_EQ(heapElement->firstChild->name, "moved");
    EXPECT_STREQ(XMLNode::GetAttribute(heapElement->firstChild, "y"), "2");
    delete heapElement;
}

// Freeing walks trees of every shape in one loop: here each element on a deep path has both a first child
// and a following sibling (more than the freeing walk can set aside, so it also rotates), with a side
// branch under every sibling.
TEST(XmlParser, DeepTreesWithSiblingsAtEveryLevelAreFreed)
{
    constexpr size_t kDepth = 20000;
    const std::string xml = Repeat("<a>", kDepth) + Repeat("</a><s><t/><t/></s>", kDepth);
    auto container = std::make_unique<XMLNode>();
    XMLNode::Parse(container.get(), xml.c_str(), xml.size());
    size_t depth = 0;
    size_t siblings = 0;
    for (const XMLNode* n = container->firstChild; n != nullptr; n = n->firstChild) {
        ++depth;
        if (n->nextSibling != nullptr && n->nextSibling->name == "s")
            ++siblings;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(siblings, kDepth);
    container.reset();
}

// A second parse into a container left inside open elements closes them through the elements' parent
// links: the first one's unclosed elements are still open when the second begins.
TEST(XmlParser, ParseContinuesInsideElementsLeftOpen)
{
    XMLNode container;
    ASSERT_EQ(XMLNode::ParseStep(&container, "<a><b>"), nullptr);
    ASSERT_NE(container.current, &container);
    EXPECT_EQ(container.current->name, "b");
    ASSERT_EQ(XMLNode::ParseStep(&container, "<c/></b></a><d/></extra>"), nullptr);
    const std::vector<XMLNode*> top = Chain(container.firstChild);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0]->name, "a");
    EXPECT_EQ(top[1]->name, "d");
    ASSERT_NE(top[0]->firstChild, nullptr);
    ASSERT_NE(top[0]->firstChild->firstChild, nullptr);
    EXPECT_EQ(top[0]->firstChild->firstChild->name, "c");
    EXPECT_EQ(container.current, &container);
}
