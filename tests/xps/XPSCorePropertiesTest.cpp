/*
 * Checks how a package's core properties are read into XPSCoreProperties, and how
 * CountRequiredResources counts resources that pages share. ReadCore opens a built package through
 * OpenXps, then calls ReadCoreProperties as a separate step with stderr captured. It keeps the
 * thrown XError code and the printed messages, and core() then reads the document's
 * coreProperties. WithCore adds elements to one sample page in the order given. Resources opens a
 * fresh package for every count, so no call sees another's results.
 */
#include "ScopedEnv.h"
#include "XError.h"
#include "XPSPage.h"
#include "XpsDocTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Flavor = XpsBuilder::Flavor;

// code stays 0 when ReadCoreProperties returns normally. core() is usable only after ReadCore has
// filled opened.
struct CoreRead {
    int32_t code = 0;
    std::string messages;
    std::unique_ptr<OpenedXps> opened;
    const XPSCoreProperties* core() const { return opened->document->coreProperties.get(); }
};

CoreRead ReadCore(const XpsBuilder& builder)
{
    CoreRead result;
    result.opened = OpenXps(builder);
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot sit in a function that
    // returns a value.
    EXPECT_TRUE(result.opened->opened);
    testing::internal::CaptureStderr();
    try {
        result.opened->document->ReadCoreProperties();
    } catch (const XError& error) {
        result.code = error.code;
    }
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

XpsBuilder WithCore(const std::vector<std::pair<std::string, std::string>>& properties)
{
    XpsBuilder builder = XpsBuilder::SampleOnePage(Flavor::XPS);
    // Elements are added in vector order, which the keyword cases rely on for "last wins".
    for (const auto& [element, text] : properties)
        builder.AddCoreProperty(element, text);
    return builder;
}

} // namespace

TEST(XpsCoreProperties, NoRelationshipNoProperties)
{
    // The sample package has no core-properties relationship, so reading is not an error and
    // leaves coreProperties null.
    CoreRead read = ReadCore(XpsBuilder::SampleOnePage(Flavor::XPS));
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(read.core(), nullptr);
}

TEST(XpsCoreProperties, ElementsFillTheirFields)
{
    // Element names match exactly, prefix included. dc:title and a bare version fill their fields,
    // while cp:lastModifiedBy and cp:revision fill nothing. An empty dc:description stays unset
    // rather than empty.
    CoreRead read = ReadCore(WithCore({{"dc:title", "The title"}, {"dc:creator", "Someone"}, {"dc:subject", "Subject"},
        {"cp:lastModifiedBy", "Editor"}, {"dc:description", ""}, {"dc:language", "en &amp; fr"}, {"version", "3"},
        {"cp:revision", "9"}, {"dc:identifier", "a<b/>c"}}));
    ASSERT_EQ(read.code, 0);
    ASSERT_NE(read.core(), nullptr);
    EXPECT_EQ(read.core()->title, "The title");
    EXPECT_EQ(read.core()->creator, "Someone");
    EXPECT_EQ(read.core()->subject, "Subject");
    EXPECT_EQ(read.core()->lastModifiedBy, std::nullopt); // written as 'cp:lastModifiedBy'
    EXPECT_EQ(read.core()->description, std::nullopt); // an empty element
    EXPECT_EQ(read.core()->language, "en &amp; fr"); // the builder escapes the ampersand once
    EXPECT_EQ(read.core()->version, "3");
    EXPECT_EQ(read.core()->revision, std::nullopt);
    EXPECT_EQ(read.core()->keywords, std::nullopt);
    EXPECT_EQ(read.core()->created, std::nullopt);
    // With no created element the time stays 0, not the -1 that an unreadable date gives.
    EXPECT_EQ(read.core()->createdTime, 0);
}

// Mend: keywords are read from 'cp:keywords' too, the name core-properties parts use.
TEST(XpsCoreProperties, KeywordsInBothSpellings)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> properties;
        const char* keywords;
    };
    const Case cases[] = {
        {"cp:keywords", {{"cp:keywords", "one, two"}}, "one, two"},
        {"keywords", {{"keywords", "three"}}, "three"},
        {"both, last wins", {{"keywords", "first"}, {"cp:keywords", "second"}}, "second"},
        {"both, other order", {{"cp:keywords", "first"}, {"keywords", "second"}}, "second"},
        {"other prefix", {{"dc:keywords", "no"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoreRead read = ReadCore(WithCore(c.properties));
        ASSERT_NE(read.core(), nullptr);
        if (c.keywords)
            EXPECT_EQ(read.core()->keywords, c.keywords);
        else
            EXPECT_EQ(read.core()->keywords, std::nullopt);
    }
}

TEST(XpsCoreProperties, DatesAreReadInUtc)
{
    // A zone with a half-hour offset and one with daylight saving show that the result does not
    // depend on the local zone.
    for (const char* zone : {"UTC", "IST-5:30", "EST5EDT"}) {
        SCOPED_TRACE(zone);
        ScopedEnv env;
        env.Set("TZ", zone);
        CoreRead read = ReadCore(WithCore({{"dcterms:created", "2009-06-15T13:45:30Z"},
            {"dcterms:modified", "2009-06-15T15:45:30+02:00"}, {"lastPrinted", "yesterday"}}));
        ASSERT_NE(read.core(), nullptr);
        EXPECT_EQ(read.core()->created, "2009-06-15T13:45:30Z");
        // 2009-06-15T13:45:30Z is 14410 days × 86400 + 49530 seconds after the Unix epoch, which
        // is 1245073530.
        EXPECT_EQ(read.core()->createdTime, 1245073530);
        // 15:45:30 at +02:00 is 13:45:30 UTC, the same instant as created, so the offset is
        // applied before the time is stored.
        EXPECT_EQ(read.core()->modifiedTime, 1245073530);
        EXPECT_EQ(read.core()->lastPrinted, "yesterday");
        // An unreadable date keeps its text and gets time -1. It also prints a message, with the
        // two spaces seen below.
        EXPECT_EQ(read.core()->lastPrintedTime, -1);
        EXPECT_NE(read.messages.find("Error  creating date"), std::string::npos) << read.messages;
    }
}

TEST(XpsCoreProperties, Failures)
{
    // Each broken package still opens; only the later core-properties read fails. The codes are
    // -147 for the renamed rels root, -95 for an absent part and -111 for unfinished XML.
    XpsBuilder wrongRoot = WithCore({{"dc:title", "t"}});
    wrongRoot.Override("/_rels/.rels",
        "<Foo><Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
        "Target=\"/FixedDocumentSequence.fdseq\"/></Foo>");
    XpsBuilder missing = WithCore({{"dc:title", "t"}});
    missing.Options("/docProps/core.xml").omit = true;
    XpsBuilder malformed = WithCore({{"dc:title", "t"}});
    malformed.Override("/docProps/core.xml", "<cp:coreProperties><dc:title>t</dc:title");
    struct Case {
        const char* what;
        const XpsBuilder& builder;
        int32_t code;
    };
    for (const Case& c : {Case{"root Foo", wrongRoot, -147}, Case{"missing part", missing, -95},
             Case{"malformed part", malformed, -111}}) {
        SCOPED_TRACE(c.what);
        CoreRead read = ReadCore(c.builder); // the package still opens
        EXPECT_EQ(read.code, c.code);
        EXPECT_EQ(read.core(), nullptr);
    }
}

TEST(XpsCoreProperties, LastRelationshipAndAnyRootName)
{
    XpsBuilder builder = WithCore({{"dc:title", "first"}});
    // A second relationship of the same type points to props/second.xml, and a third has no
    // Target. The title "second" shows that the second one is read and the one without a target
    // does not replace it.
    builder.packageRelsExtra() = "<Relationship Type=\"" + XpsBuilder::CorePropertiesType() +
        "\" Target=\"props/second.xml\"/><Relationship Type=\"" + XpsBuilder::CorePropertiesType() + "\"/>";
    // The root element here is anything and holds an unknown x:y element, yet the title is still
    // read.
    builder.AddRawPart("/props/second.xml", "<anything><dc:title>second</dc:title><x:y>z</x:y></anything>");
    CoreRead read = ReadCore(builder);
    ASSERT_NE(read.core(), nullptr);
    EXPECT_EQ(read.core()->title, "second");
}

TEST(XpsCoreProperties, SettersCopy)
{
    XPSCoreProperties core;
    std::string text = "temporary";
    // Changing text afterwards leaves category as it was, so the setter keeps its own copy.
    core.SetCategory(text);
    core.SetContentStatus("Final");
    core.SetContentType("type");
    core.SetIdentifier("id");
    text = "changed";
    EXPECT_EQ(core.category, "temporary");
    core.SetCategory("again");
    EXPECT_EQ(core.category, "again");
    core.SetModified("2009");
    // A year alone reads as the start of 2009 in UTC: 14245 days × 86400 = 1230768000.
    EXPECT_EQ(core.modifiedTime, 1230768000);
    EXPECT_TRUE(core.SetByElementName("contentStatus", "Draft"));
    EXPECT_EQ(core.contentStatus, "Draft");
    // This lookup refuses the cp:-prefixed name and keeps the earlier value, unlike the part
    // reader, which accepts cp:keywords.
    EXPECT_FALSE(core.SetByElementName("cp:contentStatus", "x"));
    EXPECT_EQ(core.contentStatus, "Draft");
}

namespace {

std::map<std::string, int32_t> Resources(
    const XpsBuilder& builder, int32_t first, int32_t last, XProgressInfo* progress = nullptr)
{
    auto opened = OpenXps(builder);
    EXPECT_TRUE(opened->opened);
    // Progress is set before counting, so a cancel flag that is already set is seen.
    opened->document->SetProgressInfo(progress);
    std::map<std::string, int32_t> map;
    opened->document->CountRequiredResources(map, first, last);
    return map;
}

} // namespace

TEST(XpsDocumentRequiredResources, SharedResourcesEnterTheMapWithCountTwo)
{
    XpsBuilder builder;
    auto& document = builder.AddDocument();
    auto& p1 = builder.AddPage(document);
    auto& p2 = builder.AddPage(document);
    auto& p3 = builder.AddPage(document);
    builder.AddPage(document); // no relationships part
    // p1 and p2 name the same image.png, one relatively and one absolutely, and both name the two
    // font files and other.png. p3 names image.png twice, in two spellings, and page 4 has no
    // relationships part.
    p1.relationships = {{"../Resources/image.png", ""}, {"../Resources/only1.jpg", ""}, {"../Resources/Font.ttf", ""},
        {"../Resources/Font.ODTTF", ""}, {"../Resources/other.png", "http://example.com/other-type"}};
    p2.relationships = {{"/Documents/1/Resources/image.png", ""}, {"../Resources/Font.ttf", ""},
        {"../Resources/Font.ODTTF", ""}, {"../Resources/other.png", "http://example.com/other-type"}};
    p3.relationships = {{"../Resources/IMAGE.png", ""}, {"../Resources/image.png", ""}};
    // Only image.png enters, with count 2 although three pages name it. The font targets and the
    // relationship of another type never enter the map, though two pages name them.
    EXPECT_EQ(Resources(builder, 1, 4), (std::map<std::string, int32_t>{{"/Documents/1/Resources/image.png", 2}}));
    EXPECT_EQ(Resources(builder, 1, 1), (std::map<std::string, int32_t>{}));
    EXPECT_EQ(Resources(builder, 2, 3), (std::map<std::string, int32_t>{{"/Documents/1/Resources/image.png", 2}}));
    // Pages 3 and 4 give nothing: two spellings on one page do not make a shared resource.
    EXPECT_EQ(Resources(builder, 3, 4), (std::map<std::string, int32_t>{}));

    XProgressInfo progress;
    progress.cancel = 1;
    EXPECT_EQ(Resources(builder, 1, 4, &progress), (std::map<std::string, int32_t>{}));

    // The caller's entries stay as they are.
    auto opened = OpenXps(builder);
    std::map<std::string, int32_t> map = {{"/Documents/1/Resources/image.png", 9}};
    opened->document->CountRequiredResources(map, 1, 4);
    // An entry already in the map keeps its 9 rather than being overwritten.
    EXPECT_EQ(map["/Documents/1/Resources/image.png"], 9);
}

TEST(XpsDocumentRequiredResources, OpenXpsTypesAndMalformedRels)
{
    XpsBuilder builder(Flavor::OpenXPS);
    auto& document = builder.AddDocument();
    builder.AddPage(document).relationships = {{"../r.jpg", ""}};
    builder.AddPage(document).relationships = {{"../r.jpg", ""}};
    // ../r.jpg from /Documents/1/Pages resolves to /Documents/1/r.jpg under the OpenXPS types as
    // well.
    EXPECT_EQ(Resources(builder, 1, 2), (std::map<std::string, int32_t>{{"/Documents/1/r.jpg", 2}}));

    // Unfinished XML in page 2's rels part makes the count throw -111, the bad-XML number, instead
    // of skipping the page.
    builder.Override("/Documents/1/Pages/_rels/2.fpage.rels", "<Relationships><Relationship");
    auto opened = OpenXps(builder);
    std::map<std::string, int32_t> map;
    try {
        opened->document->CountRequiredResources(map, 1, 2);
        ADD_FAILURE();
    } catch (const XError& error) {
        EXPECT_EQ(error.code, -111);
    }
}
