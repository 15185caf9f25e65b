/*
 * Tests the XMLNode reader. Table-driven cases go through both the step parser, which returns an
 * error text, and the throwing Parse, which takes a length. Dump flattens each resulting tree into
 * a short string that is compared with the expected one, so a partial tree left by a failed parse
 * is checked as well. After every parse, LinksAreConsistent walks the tree to check its parent
 * pointers. Further tests cover attribute lookup, the item limit, handing children over, freeing
 * and deleting subtrees, printing, random and truncated input, and very deep or wide trees, some
 * of them parsed on a small thread stack.
 */
#include "XMLNode.h"
#include "TestStrings.h"
#include "XError.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A compact, readable form of a parsed tree: "\"text\"" for the container's text, then each element as its
// name, its attributes in chain order as "@name=value", its text in quotes and its children in parentheses.
std::string Dump(const XMLNode& container)
{
    std::string out;
    if (container.text)
        out += "\"" + *container.text + "\"";
    // Each entry pairs a node with a flag. A true flag marks the point where that node's children
    // end, so popping it writes ")" instead of the node.
    std::vector<std::pair<const XMLNode*, bool>> stack; // node, closing
    // Inserting each top-level element at the front reverses the chain. For elements a then b the
    // stack becomes [b, a], so a is popped first from the back.
    for (const XMLNode* n = container.firstChild; n != nullptr; n = n->nextSibling)
        stack.insert(stack.begin(), {n, false});
    bool first = true;
    std::vector<const XMLNode*> pending;
    // Walk in document order with an explicit stack (children reversed onto it).
    while (!stack.empty()) {
        auto [n, closing] = stack.back();
        stack.pop_back();
        // A closing marker sets first to false, so a sibling that follows the ")" is preceded by a
        // comma.
        if (closing) {
            out += ")";
            first = false;
            continue;
        }
        if (!first)
            out += ",";
        first = false;
        out += n->name;
        // Attributes are printed in chain order. The expectations below show "<a x='1' y='2'/>" as
        // a@y=2@x=1, so the chain holds the later attribute first.
        for (const XMLAttribute* a = n->attributes; a != nullptr; a = a->next)
            out += "@" + a->name + "=" + a->value;
        if (n->text)
            out += "\"" + *n->text + "\"";
        if (n->firstChild != nullptr) {
            out += "(";
            first = true;
            // The closing marker goes on before the children, so it is popped only after every one
            // of them and their subtrees.
            stack.push_back({n, true});
            pending.clear();
            // Children are copied forward and then pushed in reverse, so the first child ends up
            // on top and is popped next. The pending buffer is reused for each element.
            for (const XMLNode* c = n->firstChild; c != nullptr; c = c->nextSibling)
                pending.push_back(c);
            for (auto it = pending.rbegin(); it != pending.rend(); ++it)
                stack.push_back({*it, false});
        }
    }
    return out;
}

// Every element's parent is the element (or container) whose child chain holds it.
bool LinksAreConsistent(const XMLNode& container)
{
    // Uses an explicit work list instead of recursion, because the trees below reach a million
    // levels. Each node is visited once and the walk returns false at the first child whose parent
    // is not the node holding it. The container's own parent is never looked at.
    std::vector<const XMLNode*> work{&container};
    while (!work.empty()) {
        const XMLNode* n = work.back();
        work.pop_back();
        for (const XMLNode* c = n->firstChild; c != nullptr; c = c->nextSibling) {
            if (c->parent != n)
                return false;
            work.push_back(c);
        }
    }
    return true;
}

// Parses `input` and reports whether it threw, checking that nothing but XError(-111) leaves Parse.
bool ParseThrows(XMLNode* container, const std::string& input)
{
    // Only XError is caught, so any other exception escapes and fails the test. A caught XError
    // must carry -111.
    try {
        XMLNode::Parse(container, input.c_str(), input.size());
        return false;
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -111);
        return true;
    }
}

// Writes the two-byte order mark for the chosen byte order, then widens each character to two
// bytes with a zero high byte. For example, "<a" big-endian becomes FE FF 00 3C 00 61. This is
// only right for ASCII input.
std::string ToUTF16(const std::string& ascii, bool bigEndian)
{
    std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (char c : ascii) {
        if (bigEndian) {
            out.push_back('\0');
            out.push_back(c);
        } else {
            out.push_back(c);
            out.push_back('\0');
        }
    }
    return out;
}

// Runs `work` on a thread whose stack is far too small for a walk that recurses once per level.
void RunOnSmallStack(const std::function<void()>& work)
{
    // Sets a 128 KiB stack. The captureless lambda converts to the plain function pointer
    // pthread_create needs, and the const_cast only adapts &work to its void* argument. work stays
    // alive because the thread is joined before returning.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

struct ParseCase {
    const char* what;
    std::string input;
    // The tree field below is expected whether or not the parse fails, because a failed parse
    // keeps the elements it had already built.
    const char* error; // null: the parse succeeds
    std::string tree;
};

void RunCases(const std::vector<ParseCase>& cases)
{
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An input that starts with byte FF or FE counts as UTF-16. ParseStep gets no length and
        // reads a NUL-terminated string, and the zero bytes ToUTF16 inserts would end that string
        // early, so these inputs only go through Parse.
        const bool utf16 = c.input.size() >= 2 && (c.input[0] == '\xFF' || c.input[0] == '\xFE');
        if (!utf16) {
            XMLNode container;
            const char* error = XMLNode::ParseStep(&container, c.input.c_str());
            if (c.error == nullptr)
                EXPECT_EQ(error, nullptr) << error;
            else
                EXPECT_STREQ(error, c.error);
            EXPECT_EQ(Dump(container), c.tree);
        }
        XMLNode container;
        // Parse must throw exactly when the case expects an error text, and must leave the same
        // tree as ParseStep.
        EXPECT_EQ(ParseThrows(&container, c.input), c.error != nullptr);
        EXPECT_EQ(Dump(container), c.tree);
        EXPECT_TRUE(LinksAreConsistent(container));
    }
}

} // namespace

TEST(XmlParser, LenientReadingOfTheDocumentedEdgeCases)
{
    // In these expectations, "<a/ >" reports an error but keeps a, a DOCTYPE is refused as a
    // malformed comment, and input cut right after a start tag is accepted. Both UTF-16 cases give
    // the container a three-byte text ahead of a, which the UTF-8 twin lacks.
    RunCases({
        {"attributes need no white space between them", "<a x=\"1\"y='2'/>", nullptr, "a@y=2@x=1"},
        {"white space before an element name", "< a/>", nullptr, "a"},
        {"'/' and a blank after a name", "<a/ >", "syntax error after element name", "a"},
        {"the last non-blank text run wins", "<a>x<b/>y</a>", nullptr, "a\"y\"(b)"},
        {"blank runs are dropped", "<a> \r\n\t <b/>\n</a>", nullptr, "a(b)"},
        {"any closing tag closes the open element", "<a><b></x>t</y>", nullptr, "a\"t\"(b)"},
        {"a surplus closing tag at the top level", "<a/></a></b>", nullptr, "a"},
        {"references and an unknown entity", "<a v='&#x41;&#66;&amp;&foo;'>&#x41;&#66;&amp;&foo;</a>", nullptr,
            "a@v=AB&&foo;\"AB&&foo;\""},
        {"the other predefined entities", "<a>&lt;&gt;&apos;&quot;&lt</a>", nullptr, "a\"<>'\"&lt\""},
        {"UTF-16 little-endian", ToUTF16("<a x='1'><b>t</b></a>", false), nullptr, "\"\xEF\xBB\xBF\"a@x=1(b\"t\")"},
        {"UTF-16 big-endian", ToUTF16("<a x='1'><b>t</b></a>", true), nullptr, "\"\xEF\xBB\xBF\"a@x=1(b\"t\")"},
        {"UTF-8 twin", "<a x='1'><b>t</b></a>", nullptr, "a@x=1(b\"t\")"},
        {"a document type declaration", "<!DOCTYPE a><a/>", "syntax error in comment (<! not followed by --)", ""},
        {"cut inside an attribute value", "<a b=\"cut", "end of data in attribute value", "a"},
        {"cut right after a complete start tag", "<a b=\"1\">", nullptr, "a@b=1"},
        {"comment, CDATA and processing instruction skipped",
            "<?xml version='1.0'?><!-- c --><a><![CDATA[<x>]]>t<?pi x?></a>", nullptr, "a\"t\""},
        {"prefixed names kept as written", "<dc:title xml:lang='en'>T</dc:title>", nullptr,
            "dc:title@xml:lang=en\"T\""},
    });
}

TEST(XmlParser, EachErrorTextHasItsTrigger)
{
    // Each error text is paired with a short input that produces it. The tree column shows that
    // elements completed before the error stay in the container.
    RunCases({
        {"<!- x", "<!-x>", "syntax error in comment (<!- not followed by -)", ""},
        {"unterminated comment", "<a><!-- x -", "end of data in comment", "a"},
        {"<! x", "<!x>", "syntax error in comment (<! not followed by --)", ""},
        {"<![ but no CDATA[", "<![CDAT[x]]>", "syntax error in CDATA section", ""},
        {"unterminated CDATA", "<a><![CDATA[x]]", "end of data in CDATA section", "a"},
        {"unterminated processing instruction", "<?xml version='1.0'?", "end of data in processing instruction", ""},
        {"closing tag with an attribute", "<a></a x>", "syntax error in closing element", "a"},
        {"no name after <", "<a><=b></a>", "syntax error in element", "a"},
        {"junk after the name", "<a><b=></a>", "syntax error after element name", "a(b)"},
        {"junk among the attributes", "<a x='1' =>", "syntax error in attributes", "a@x=1"},
        {"'/' not followed by '>' among the attributes", "<a x='1' /x>", "syntax error in attributes", "a@x=1"},
        {"attribute without '='", "<a x y='1'>", "syntax error after attribute name", "a"},
        {"unquoted value", "<a x=1>", "missing quote character", "a"},
        {"cut inside a value", "<r><a/><b x='1' y=\"2", "end of data in attribute value", "r(a,b@x=1)"},
    });
}

// Numeric references saturate instead of overflowing, and 0 no longer puts a NUL into the text.
TEST(XmlParser, NumericReferencesAreBoundedAndNeverDecodeToNul)
{
    // Zero, overflowing values and values past 0x10FFFF all give the same three-byte sequence.
    // 1114111 (0x10FFFF) encodes as four bytes and a lone surrogate as three. A reference missing
    // digits or ';', or written with a capital X, stays as written.
    RunCases({
        {"&#0; between letters", "<t v='a&#0;b'>a&#0;b</t>", nullptr,
            "t@v=a\xEF\xBF\xBD"
            "b\"a\xEF\xBF\xBD"
            "b\""},
        {"hexadecimal zero", "<t>a&#x0000;b</t>", nullptr,
            "t\"a\xEF\xBF\xBD"
            "b\""},
        {"an overflowing decimal value", "<t>&#99999999999;</t>", nullptr, "t\"\xEF\xBF\xBD\""},
        {"an overflowing hexadecimal value", "<t>&#xFFFFFFFFFFFFFFFFFFFF;</t>", nullptr, "t\"\xEF\xBF\xBD\""},
        {"just beyond Unicode", "<t>&#x110000;</t>", nullptr, "t\"\xEF\xBF\xBD\""},
        {"the last code point", "<t>&#1114111;</t>", nullptr, "t\"\xF4\x8F\xBF\xBF\""},
        {"a surrogate stays as encoded", "<t>&#xD800;</t>", nullptr, "t\"\xED\xA0\x80\""},
        {"no digits or no ';' leave the text as it is", "<t>&#;&#x;&#12 &#X41;&#12</t>", nullptr,
            "t\"&#;&#x;&#12 &#X41;&#12\""},
    });
}

TEST(XmlParser, GetAttributeFindsTheLaterOfTwoEqualNamesExactly)
{
    XMLNode container;
    // Matching is exact and case-sensitive. "NAME" and the prefix "Nam" find nothing, and of the
    // two attributes named Name the later one is returned.
    ASSERT_EQ(XMLNode::ParseStep(&container, "<a Name='first' name='lower' Name='second'/>"), nullptr);
    const XMLNode* a = container.firstChild;
    EXPECT_STREQ(XMLNode::GetAttribute(a, "Name"), "second");
    EXPECT_STREQ(XMLNode::GetAttribute(a, "name"), "lower");
    EXPECT_EQ(XMLNode::GetAttribute(a, "NAME"), nullptr);
    EXPECT_EQ(XMLNode::GetAttribute(a, "Nam"), nullptr);
    EXPECT_EQ(XMLNode::GetAttribute(nullptr, "Name"), nullptr);
}

TEST(XmlParser, ItemLimitEndsTheParseWithTheSyntaxErrorCode)
{
    const std::string xml = "<a x='1'><b/><c/></a>";
    {
        XMLNode container;
        // With a limit of 4 the whole tree a@x=1(b,c) is read. With 3, Parse throws -111 after b
        // and keeps what it had built.
        EXPECT_EQ(XMLNode::ParseStep(&container, xml.c_str(), 4), nullptr);
        EXPECT_EQ(Dump(container), "a@x=1(b,c)");
    }
    XMLNode container;
    try {
        XMLNode::Parse(&container, xml.c_str(), xml.size(), 3);
        FAIL() << "no error";
    } catch (const XError& e) {
        EXPECT_EQ(e.code, -111);
    }
    EXPECT_EQ(Dump(container), "a@x=1(b)");
}

TEST(XmlParser, ContainerThatGaveUpItsChildrenLeavesThemAlive)
{
    const std::string xml = "<root a='1'><c/></root><second/>";
    XMLNode* root = nullptr;
    {
        XMLNode container;
        XMLNode::Parse(&container, xml.c_str(), xml.size());
        root = container.firstChild;
        // Clearing ownsChildren before the container is destroyed leaves root and its siblings
        // alive. The checks below show that root's parent is reset to null.
        container.ownsChildren = 0;
    }
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, "root");
    EXPECT_EQ(root->parent, nullptr); // not left pointing at the freed container
    EXPECT_STREQ(XMLNode::GetAttribute(root, "a"), "1");
    ASSERT_NE(root->nextSibling, nullptr);
    EXPECT_EQ(root->nextSibling->name, "second");
    delete root; // frees its children and following siblings (LeakSanitizer checks)
}

TEST(XmlParser, FreeTreeLeavesAReusableNode)
{
    XMLNode container;
    // Even with a length of 0, the whole NUL-terminated string is parsed, as the Dump check shows,
    // container text "x" included.
    XMLNode::Parse(&container, "x<a><b/></a>", 0);
    EXPECT_EQ(Dump(container), "\"x\"a(b)");
    // After FreeTree the node has no children and no text, and current points back at itself,
    // which lets the second Parse start from scratch.
    XMLNode::FreeTree(&container);
    EXPECT_EQ(container.firstChild, nullptr);
    EXPECT_FALSE(container.text.has_value());
    EXPECT_EQ(container.current, &container);
    XMLNode::Parse(&container, "<c/>", 0);
    EXPECT_EQ(Dump(container), "c");
}

TEST(XmlParser, DeleteChildUnlinksAndFreesOneSubtree)
{
    XMLNode container;
    XMLNode::Parse(&container, "<r><a x='1'><k/></a><b><k/></b><c/><d/></r>", 0);
    XMLNode* r = container.firstChild;
    XMLNode* a = r->firstChild;
    XMLNode* b = a->nextSibling;
    XMLNode* c = b->nextSibling;
    XMLNode* d = c->nextSibling;
    // The second argument is the child's predecessor, or null for the first child, so the chain
    // can be relinked without a search. Example: passing a removes b and links a to c.
    XMLNode::DeleteChild(r, a, b); // between two children
    EXPECT_EQ(Dump(container), "r(a@x=1(k),c,d)");
    XMLNode::DeleteChild(r, c, d); // the last
    EXPECT_EQ(Dump(container), "r(a@x=1(k),c)");
    XMLNode::DeleteChild(r, nullptr, a); // the first, with its subtree
    EXPECT_EQ(Dump(container), "r(c)");
    EXPECT_TRUE(LinksAreConsistent(container));
    // Children a caller took over are not the parent's to free.
    r->ownsChildren = 0;
    // While ownsChildren is 0 the call leaves c in place, because r may not free it.
    XMLNode::DeleteChild(r, nullptr, c);
    EXPECT_EQ(r->firstChild, c);
    r->ownsChildren = 1;
    XMLNode::DeleteChild(r, nullptr, c);
    EXPECT_EQ(Dump(container), "r");
}

TEST(XmlParser, PrintWritesTheChainWithFiveBlanksPerLevel)
{
    XMLNode container;
    XMLNode::Parse(&container, "<a x='1' y='2'><b>text</b><c><d/></c></a><e/>", 0);
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    ASSERT_NE(out, nullptr);
    // Level 1 indents by five blanks, and each nesting step adds five more. The text of b is not
    // printed, attributes appear in chain order (y before x), and the sibling e after a is printed
    // too.
    XMLNode::Print(container.firstChild, 1, out);
    std::fclose(out);
    const std::string printed(data, size);
    std::free(data);
    EXPECT_EQ(printed,
        "     <a y=\"2\" x=\"1\">\n"
        "          <b/>\n"
        "          <c>\n"
        "               <d/>\n"
        "          </c>\n"
        "     </a>\n"
        "     <e/>\n");
}

TEST(XmlParser, AnyBytesGiveATreeOrTheSyntaxError)
{
    std::mt19937 random(20261214);
    // Markup characters are repeated so they appear more often than letters.
    const std::string alphabet = "<<<>>//!!?-?-[[]]''\"\"==&&;;#x  \t\nabAB:_.CDATA";
    for (int round = 0; round < 3000; ++round) {
        const size_t length = random() % 160;
        std::string input;
        for (size_t i = 0; i < length; ++i) {
            // About one byte in eight is any byte value, to reach non-ASCII and control bytes.
            if (random() % 8 == 0)
                input.push_back(static_cast<char>(random() % 256));
            else
                input.push_back(alphabet[random() % alphabet.size()]);
        }
        // Every seventh round with at least two bytes starts with a UTF-16 byte-order mark,
        // alternating between the two orders, so the UTF-16 path is fuzzed as well.
        if (round % 7 == 0 && input.size() >= 2)
            input.replace(0, 2, round % 2 ? "\xFF\xFE" : "\xFE\xFF");
        // An exactly sized copy, so that AddressSanitizer sees any read beyond the length or the NUL.
        auto bytes = std::make_unique<char[]>(input.size() + 1);
        std::memcpy(bytes.get(), input.data(), input.size());
        bytes[input.size()] = '\0';
        XMLNode container;
        try {
            XMLNode::Parse(&container, bytes.get(), input.size());
        } catch (const XError& e) {
            // The only exception allowed is XError -111, and the links must hold even in a partial
            // tree.
            ASSERT_EQ(e.code, -111);
        }
        ASSERT_TRUE(LinksAreConsistent(container)) << round;
    }
}

TEST(XmlParser, ValidPageCutAtEveryLengthGivesATreeOrTheSyntaxError)
{
    const std::string page =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- a page --><FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" "
        "Height='1056' xml:lang=\"en-US\">\n"
        "  <Path Data=\"M 0,0 L 10,10 Z\" Fill=\"#FF000000\"><Path.RenderTransform>"
        "<MatrixTransform Matrix=\"1,0,0,1,0,0\"/></Path.RenderTransform></Path>\n"
        "  <Glyphs UnicodeString=\"a&lt;b &amp; &#x263A;&#9731;\" OriginX='1' OriginY=\"2\"/>\n"
        "  <![CDATA[ <not/> ]]><?pi data?>\n"
        "</FixedPage>\n";
    size_t successes = 0;
    // The loop includes the empty prefix (cut 0) and the whole page.
    for (size_t cut = 0; cut <= page.size(); ++cut) {
        auto bytes = std::make_unique<char[]>(cut + 1);
        std::memcpy(bytes.get(), page.data(), cut);
        bytes[cut] = '\0';
        XMLNode container;
        try {
            XMLNode::Parse(&container, bytes.get(), cut);
            ++successes;
        } catch (const XError& e) {
            ASSERT_EQ(e.code, -111) << cut;
        }
        ASSERT_TRUE(LinksAreConsistent(container)) << cut;
    }
    // At least one cut, the whole page included, must parse without error.
    EXPECT_GT(successes, 0u);
    XMLNode whole;
    XMLNode::Parse(&whole, page.c_str(), page.size());
    ASSERT_NE(whole.firstChild, nullptr);
    EXPECT_EQ(whole.firstChild->name, "FixedPage");
    // Glyphs is the second child of FixedPage because blank text runs between elements are
    // dropped, leaving Path first.
    const XMLNode* glyphs = whole.firstChild->firstChild->nextSibling;
    ASSERT_NE(glyphs, nullptr);
    // &lt; and &amp; are decoded, and the two numeric references come out as UTF-8.
    EXPECT_STREQ(XMLNode::GetAttribute(glyphs, "UnicodeString"), "a<b & \xE2\x98\xBA\xE2\x98\x83");
}

// The sizes the reader must take in its stride: a million nested elements, then a million siblings (each
// a second or so alone under AddressSanitizer, most of it in allocating the elements).
TEST(XmlParser, AMillionNestedElements)
{
    constexpr size_t kCount = 1000000;
    // Repeat comes from TestStrings.h and concatenates the given piece kCount times.
    const std::string nested = Repeat("<a>", kCount) + "t" + Repeat("</a>", kCount);
    XMLNode container;
    XMLNode::Parse(&container, nested.c_str(), nested.size());
    size_t depth = 0;
    const XMLNode* deepest = &container;
    while (deepest->firstChild != nullptr) {
        deepest = deepest->firstChild;
        ++depth;
    }
    EXPECT_EQ(depth, kCount);
    EXPECT_EQ(deepest->text, "t");
    // Once every closing tag has been read, current is back at the container.
    EXPECT_EQ(container.current, &container);
}

TEST(XmlParser, AMillionSiblings)
{
    constexpr size_t kCount = 1000000;
    const std::string siblings = "<r>" + Repeat("<b/>", kCount) + "</r>";
    XMLNode container;
    XMLNode::Parse(&container, siblings.c_str(), siblings.size());
    size_t count = 0;
    // Counts the children of r along its sibling chain. Every <b/> must have become one child.
    for (const XMLNode* n = container.firstChild->firstChild; n != nullptr; n = n->nextSibling)
        ++count;
    EXPECT_EQ(count, kCount);
}

// Parsing, printing and freeing walk the tree in loops: on a 128 KiB stack, a walk that recursed once per
// level would overflow long before the bottom.
TEST(XmlParser, NoWalkRecursesWithTheDepth)
{
    constexpr size_t kDeep = 100000;
    constexpr size_t kPrintDeep = 4000;
    size_t depth = 0;
    std::pair<size_t, std::string> printed; // bytes written, the last few of them
    const std::string deep = Repeat("<a>", kDeep);
    const std::string printable = Repeat("<p>", kPrintDeep);
    RunOnSmallStack([&] {
        // The container lives on the heap and is reset inside the thread, so freeing 100000 levels
        // also happens on the 128 KiB stack.
        auto container = std::make_unique<XMLNode>();
        XMLNode::Parse(container.get(), deep.c_str(), deep.size());
        for (const XMLNode* n = container->firstChild; n != nullptr; n = n->firstChild)
            ++depth;
        container.reset();

        XMLNode small;
        // Input with no closing tags still parses into a chain of nested elements, as the depth
        // check above relies on.
        XMLNode::Parse(&small, printable.c_str(), printable.size());
        // A stream that only counts what it is given and keeps the last bytes.
        cookie_io_functions_t counter = {};
        // Counts every byte written and keeps only the last 16 of them, so the end of the output
        // can be checked without storing it all.
        counter.write = [](void* cookie, const char* buffer, size_t size) -> ssize_t {
            auto* seen = static_cast<std::pair<size_t, std::string>*>(cookie);
            seen->first += size;
            seen->second.append(buffer, size);
            if (seen->second.size() > 16)
                seen->second.erase(0, seen->second.size() - 16);
            return static_cast<ssize_t>(size);
        };
        FILE* sink = fopencookie(&printed, "w", counter);
        if (sink != nullptr) {
            XMLNode::Print(small.firstChild, 0, sink);
            std::fclose(sink);
        }
    });
    EXPECT_EQ(depth, kDeep);
    size_t expected = 0;
    // Each level d except the deepest writes 5d blanks with "<p>\n" (4 bytes) and 5d blanks with
    // "</p>\n" (5 bytes). The deepest writes 5(kPrintDeep−1) blanks and "<p/>\n". Example: with
    // two levels that is 4+5 for level 0 plus 5+5 for level 1, 19 bytes.
    for (size_t d = 0; d + 1 < kPrintDeep; ++d)
        expected += (5 * d + 4) + (5 * d + 5); // "<p>\n" and "</p>\n" after the indentation
    expected += 5 * (kPrintDeep - 1) + 5; // the deepest, "<p/>\n"
    EXPECT_EQ(printed.first, expected);
    // The output must end with level 1 closing after five blanks, followed by level 0 closing with
    // no indentation.
    EXPECT_TRUE(printed.second.ends_with("     </p>\n</p>\n")) << printed.second;
}
