// The parse that keeps character data in document order ("#text" children), for documents of mixed content:
// every run kept where it stands among the elements, blank runs and CDATA sections too, entities decoded, each
// run counted against the item limit; the plain parse of the same document makes no such children.

#include "XError.h"
#include "XErrorCodes.h"
#include "XMLNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The element's children as "name" or "#text:<text>", in order.
std::vector<std::string> Children(const XMLNode* node)
{
    std::vector<std::string> out;
    for (const XMLNode* c = node->firstChild; c != nullptr; c = c->nextSibling)
        out.push_back(c->name == "#text" ? "#text:" + c->text.value_or("?") : c->name);
    return out;
}

TEST(XmlParseKeepingText, MixedContentKeepsItsOrder)
{
    const std::string xml = "<p>Hello <b>bold</b>   <i>x</i>&amp; more&#x21;<![CDATA[<raw>]]><br/>\n</p>";
    XMLNode container;
    XMLNode::ParseKeepingText(&container, xml.c_str(), xml.size(), 1000);
    const XMLNode* p = container.firstChild;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Children(p),
        (std::vector<std::string>{
            "#text:Hello ", "b", "#text:   ", "i", "#text:& more!", "#text:<raw>", "br", "#text:\n"}));
    EXPECT_EQ(Children(p->firstChild->nextSibling), (std::vector<std::string>{"#text:bold"}));
    EXPECT_EQ(p->text, "& more!"); // the element's own text is what the plain parse gives

    XMLNode plain;
    XMLNode::Parse(&plain, xml.c_str(), xml.size(), 1000);
    EXPECT_EQ(Children(plain.firstChild), (std::vector<std::string>{"b", "i", "br"}));
    EXPECT_EQ(plain.firstChild->text, "& more!");
}

TEST(XmlParseKeepingText, TextRunsCountAgainstTheItemLimit)
{
    const std::string xml = "<p>a<b/>c<b/>e</p>"; // two elements inside, three runs, the outer element
    XMLNode enough;
    EXPECT_NO_THROW(XMLNode::ParseKeepingText(&enough, xml.c_str(), xml.size(), 6));
    XMLNode tooFew;
    try {
        XMLNode::ParseKeepingText(&tooFew, xml.c_str(), xml.size(), 5);
        ADD_FAILURE() << "the limit was not enforced";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, XErrorCodes::kBadXML);
    }
    XMLNode broken;
    EXPECT_THROW(XMLNode::ParseKeepingText(&broken, "<p a=b>", 7, 100), XError);
}

} // namespace
