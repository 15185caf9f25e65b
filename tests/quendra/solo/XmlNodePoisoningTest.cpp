// A released element of a parse cannot be read through a stale pointer, even though its storage block lives
// on for the elements still in use: AddressSanitizer poisons it. Meaningful only under the sanitizers (the
// program carries the label sanitizer-only).
#include "XMLNode.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(XmlParser, ReleasedElementIsUnreadableWhileItsBlockLives)
{
    EXPECT_DEATH(
        {
            XMLNode container;
            XMLNode::Parse(&container, "<a/><b/>", 0);
            XMLNode* b = container.firstChild->nextSibling;
            container.firstChild->nextSibling = nullptr;
            delete b;
            std::fprintf(stderr, "%zu\n", b->name.size());
        },
        "use-after-poison");
}
