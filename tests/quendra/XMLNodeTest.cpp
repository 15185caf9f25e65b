#include "XError.h"
#include "XMLNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(XmlParser, ParsesARelationshipsPart)
{
    const char* xml = "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"R1\" Target=\"/a&amp;b\"/></Relationships>";
    XMLNode container;
    XMLNode::Parse(&container, xml, std::strlen(xml));
    ASSERT_NE(container.firstChild, nullptr);
    EXPECT_EQ(container.firstChild->name, "Relationships");
    const XMLNode* rel = container.firstChild->firstChild;
    ASSERT_NE(rel, nullptr);
    EXPECT_STREQ(XMLNode::GetAttribute(rel, "Target"), "/a&b");
    EXPECT_EQ(XMLNode::GetAttribute(rel, "target"), nullptr);
}
