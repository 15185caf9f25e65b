/*
 * Tests the destination types and outline items: that each destination constructor sets the kind
 * field and stores or adopts its arguments, that titles are copied or adopted, and that releasing
 * an outline item frees everything after and below it. Destinations are counted through a subclass
 * whose constructor and destructor move one shared counter, so a test can check how many are
 * alive. The outlines in the deletion tests are torn down on a thread with a deliberately small
 * stack.
 */
#include "XDestination.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Copies the text with its terminating NUL into a heap array, so the adopting constructors and
// SetTitle get an owned buffer whose address a test can compare against afterwards.
std::unique_ptr<char[]> OwnedText(const std::string& text)
{
    auto owned = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(owned.get(), text.c_str(), text.size() + 1);
    return owned;
}

// Counts how many destinations are alive, so that a test sees each one deleted through the base class.
struct CountedDestination : XGotoDestination {
    // Shared by every test in the process, and the exact counts checked below assume it is zero
    // when a test starts, so each test must free every CountedDestination it makes.
    static inline long alive = 0;
    CountedDestination() { ++alive; }
    ~CountedDestination() override { --alive; }
};

// Each item owns exactly one CountedDestination, so the live count equals the number of items
// still alive.
std::unique_ptr<XOutlineItem> MakeItem(const std::string& title)
{
    auto item = std::make_unique<XOutlineItem>();
    item->SetTitle(title.c_str(), title.size());
    item->destination = std::make_unique<CountedDestination>();
    return item;
}

// Runs `work` on a thread with a small stack (256 KiB), where a destructor that recursed once per item
// would overflow after a few thousand items.
template <typename Work>
void RunOnSmallStack(Work work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // A captureless lambda converts to the plain function pointer pthread_create needs; it casts
    // the argument back to Work and calls it.
    auto body = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    // Passing the address of the local `work` is sound because the thread is joined before this
    // function returns.
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
}

} // namespace

TEST(Destinations, EachConstructorSetsTheKindReadersSwitchOn)
{
    const XPoint leftTop(12.5, 40);
    const XPoint zero(0, 0);
    struct Row {
        const char* what;
        std::unique_ptr<XDestination> destination;
        int32_t kind;
    };
    // Both the default and the full constructor of each type get a row, so a constructor that does
    // not set kind fails on its own row.
    Row rows[] = {
        {"bare", std::make_unique<XDestination>(), 0},
        {"URI, empty", std::make_unique<XURIDestination>(), 2},
        {"URI", std::make_unique<XURIDestination>(OwnedText("http://example.com/"), 0), 2},
        {"goto, empty", std::make_unique<XGotoDestination>(), 1},
        {"goto", std::make_unique<XGotoDestination>(3, 0, leftTop, zero, std::vector<uint8_t>{}, nullptr, 0), 1},
        {"named, empty", std::make_unique<XNamedDestination>(), 4},
        {"named",
            std::make_unique<XNamedDestination>("Chapter1", 7, 0, leftTop, zero, std::vector<uint8_t>{}, nullptr, 0),
            4},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.destination->kind, row.kind) << row.what;
    }
    // Pins the named enumerators to the numbers used in the rows above, so the rows and the
    // constants cannot disagree unnoticed.
    EXPECT_EQ(XDestinationKindNone, 0);
    EXPECT_EQ(XDestinationKindGoto, 1);
    EXPECT_EQ(XDestinationKindURI, 2);
    EXPECT_EQ(XDestinationKindNamed, 4);
}

TEST(Destinations, ConstructorsStoreTheirValues)
{
    auto uriText = OwnedText("http://example.com/a b");
    const char* const uriPointer = uriText.get();
    XURIDestination uri(std::move(uriText), 5);
    EXPECT_EQ(uri.uri.get(), uriPointer) << "the URI is adopted, not copied";
    EXPECT_EQ(uri.uriFlags, 5);
    EXPECT_EQ(XURIDestination().uri, nullptr);

    auto bytes = std::make_unique<uint8_t[]>(4);
    uint8_t* const bytesPointer = bytes.get();
    // The vector is stored by value, while the byte array is moved in and keeps its address; the
    // final 4 matches the size of that array.
    XNamedDestination named(
        "Target", 9, 2, XPoint(1.5, -2), XPoint(3, 4), std::vector<uint8_t>{1, 2, 3}, std::move(bytes), 4);
    EXPECT_STREQ(named.name.get(), "Target");
    EXPECT_EQ(named.page, 9);
    EXPECT_EQ(named.gotoFlags, 2);
    EXPECT_EQ(named.leftTop.x, 1.5);
    EXPECT_EQ(named.leftTop.y, -2);
    EXPECT_EQ(named.point2.x, 3);
    EXPECT_EQ(named.point2.y, 4);
    EXPECT_EQ(named.buffer, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(named.buffer2.get(), bytesPointer);
    EXPECT_EQ(named.count, 4);

    // A default goto destination has every point, flag and count at zero and owns no bytes.
    XGotoDestination empty;
    EXPECT_EQ(empty.page, 0);
    EXPECT_EQ(empty.gotoFlags, 0);
    EXPECT_EQ(empty.leftTop.x, 0);
    EXPECT_EQ(empty.leftTop.y, 0);
    EXPECT_EQ(empty.point2.x, 0);
    EXPECT_EQ(empty.point2.y, 0);
    EXPECT_TRUE(empty.buffer.empty());
    EXPECT_EQ(empty.buffer2, nullptr);
    EXPECT_EQ(empty.count, 0);
}

TEST(Destinations, NamedDestinationCopiesItsNameAndAnEmptyNameGivesNone)
{
    // A writable array, so the test can overwrite it after construction and show that the stored
    // name does not change.
    char text[] = "Intro";
    XNamedDestination named(text, 0, 0, XPoint(0, 0), XPoint(0, 0), {}, nullptr, 0);
    ASSERT_NE(named.name, nullptr);
    EXPECT_NE(named.name.get(), text) << "a private copy";
    text[0] = 'X';
    EXPECT_STREQ(named.name.get(), "Intro");

    // An empty name and a null name both leave name null rather than holding an empty copy.
    EXPECT_EQ(XNamedDestination("", 1, 0, XPoint(0, 0), XPoint(0, 0), {}, nullptr, 0).name, nullptr);
    EXPECT_EQ(XNamedDestination(nullptr, 1, 0, XPoint(0, 0), XPoint(0, 0), {}, nullptr, 0).name, nullptr);
    EXPECT_EQ(XNamedDestination().name, nullptr);
}

TEST(Destinations, SetTitleCopiesOrAdoptsTheVeryText)
{
    XOutlineItem item;
    EXPECT_EQ(item.title, nullptr);
    EXPECT_EQ(item.destination, nullptr);
    EXPECT_EQ(item.nextSibling, nullptr);
    EXPECT_EQ(item.firstChild, nullptr);
    EXPECT_EQ(item.topLevel, 0);

    const char text[] = "Chapter 1";
    // Length 7 of "Chapter 1" gives "Chapter": the length, not the NUL, limits how much is copied.
    item.SetTitle(text, 7);
    EXPECT_STREQ(item.title.get(), "Chapter") << "a copy of the given length";
    EXPECT_NE(item.title.get(), text);

    auto owned = OwnedText("Appendix");
    char* const pointer = owned.get();
    item.SetTitle(std::move(owned)); // the old title is freed (LeakSanitizer)
    EXPECT_EQ(item.title.get(), pointer) << "adopted, the very text";

    item.SetTitle("ab\0cd", 5);
    EXPECT_STREQ(item.title.get(), "ab") << "the copy stops at a NUL";
    // A zero length still leaves a non-null empty title, unlike XNamedDestination, where an empty
    // name leaves name null.
    item.SetTitle("", 0);
    EXPECT_STREQ(item.title.get(), "");
}

TEST(Destinations, DeletingTheFirstItemFreesLongAndDeepOutlinesWithoutRecursion)
{
    constexpr int kSiblings = 100000;
    constexpr int kLevels = 10000;
    auto first = MakeItem("first");
    first->topLevel = 1;

    // 10^5 siblings at the top level.
    XOutlineItem* last = first.get();
    for (int i = 1; i < kSiblings; ++i) {
        last->nextSibling = MakeItem("sibling " + std::to_string(i));
        last = last->nextSibling.get();
    }
    // A chain of levels below the second item, each level also having a sibling of its own.
    XOutlineItem* level = first->nextSibling.get();
    for (int i = 0; i < kLevels; ++i) {
        level->firstChild = MakeItem("level " + std::to_string(i));
        level->firstChild->nextSibling = MakeItem("beside " + std::to_string(i));
        level = level->firstChild.get();
    }
    // And a deep chain below the very last sibling.
    level = last;
    for (int i = 0; i < 1000; ++i) {
        level->firstChild = MakeItem("tail " + std::to_string(i));
        level = level->firstChild.get();
    }
    // Worked count: 100000 top-level items (first plus 99999), 2 per level for 10000 levels, plus
    // 1000 tail items, giving 121000 live destinations.
    EXPECT_EQ(CountedDestination::alive, kSiblings + 2L * kLevels + 1000);

    // The reset runs on the 256 KiB thread; once it is joined, the counter shows whether the whole
    // tree went.
    RunOnSmallStack([&first] { first.reset(); });
    EXPECT_EQ(CountedDestination::alive, 0) << "every destination of the tree is deleted";
}

TEST(Destinations, DeletingAnItemInsideATreeFreesItsFollowingSiblingsAndChildrenOnly)
{
    auto root = MakeItem("root");
    root->firstChild = MakeItem("a");
    root->firstChild->nextSibling = MakeItem("b");
    root->firstChild->nextSibling->firstChild = MakeItem("b1");
    root->firstChild->nextSibling->nextSibling = MakeItem("c");
    EXPECT_EQ(CountedDestination::alive, 5);

    // Resetting a's nextSibling frees b, its child b1 and its following sibling c, so 5 - 3 = 2
    // remain: root and a.
    root->firstChild->nextSibling.reset(); // b, b1 and c
    EXPECT_EQ(CountedDestination::alive, 2);
    EXPECT_STREQ(root->firstChild->title.get(), "a");
    root.reset();
    EXPECT_EQ(CountedDestination::alive, 0);
}
