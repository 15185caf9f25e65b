// Property lists read from memory (web archives): the top-level dictionary or one nested dictionary, XML or
// binary, and strings that carry a NUL.

#include "PlatformPropertyList.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformPropertyListParse, ReadsANestedDictionary)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Top</key><string>t</string>"
        "<key>Inner</key><dict><key>Data</key><data>aGk=</data><key>Name</key><string>n</string></dict></dict></plist>";
    const auto top = PlatformParsePropertyList(xml);
    ASSERT_TRUE(top);
    EXPECT_EQ(std::get<std::string>(top->at("Top")), "t");
    EXPECT_EQ(top->count("Inner"), 0u); // nested dictionaries are not values of the top level
    const auto inner = PlatformParsePropertyListEntries(xml, "Inner", {"Data", "Name", "Absent"});
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->size(), 2u);
    EXPECT_EQ(std::get<std::vector<uint8_t>>(inner->at("Data")), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(std::get<std::string>(inner->at("Name")), "n");
    const auto some = PlatformParsePropertyListEntries(xml, "Inner", {"Name"});
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 1u);
    EXPECT_FALSE(PlatformParsePropertyListEntries(xml, "Top", {"Name"})); // a string, not a dictionary
    EXPECT_FALSE(PlatformParsePropertyListEntries(xml, "Missing", {"Name"}));
    EXPECT_FALSE(PlatformParsePropertyListEntries("not a property list", "", {}));
    EXPECT_FALSE(PlatformParsePropertyList("not a property list"));
    EXPECT_FALSE(PlatformParsePropertyList(""));
}

// Found by fuzzing: a string holding NUL characters made libplist stop the program on an assertion, and so did a
// key holding one when the keys were listed; looked up by name, the other keys are never read.
TEST(PlatformPropertyListParse, AStringWithANulIsCutThere)
{
    const std::string xml = std::string("<?xml version=\"1.0\"?><dict><key>Name</key><string>UT") +
        std::string(20, '\0') + "</string><key>Other</key><string>x</string></dict>";
    const auto dictionary = PlatformParsePropertyList(xml);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(std::get<std::string>(dictionary->at("Name")), "UT");
    EXPECT_EQ(std::get<std::string>(dictionary->at("Other")), "x");

    const std::string nulKey = std::string("<?xml version=\"1.0\"?><dict><key>Bad") + std::string(5, '\0') +
        "</key><string>v</string><key>Good</key><string>g</string></dict>";
    const auto entries = PlatformParsePropertyListEntries(nulKey, "", {"Good", "Bad"});
    ASSERT_TRUE(entries);
    EXPECT_EQ(std::get<std::string>(entries->at("Good")), "g");
}

} // namespace
