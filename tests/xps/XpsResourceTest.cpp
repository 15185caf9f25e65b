/*
 * Tests the resource dictionary code: building a dictionary from parsed markup, looking up
 * "{StaticResource key}" references through a chain of dictionaries, loading dictionaries from
 * other parts named by Source, and the base folder that each lookup reports. Each test parses
 * markup with ParseMarkup and builds dictionaries with CreateResourceDictionary or
 * LoadRemoteResourceDictionary against the run's state. It then checks either the returned nodes
 * directly or the fill colours that a RecordingDrawingContext captured while ElementRun drew
 * elements. Remote failures are checked by the XError code they throw, and the state's
 * remoteLoading and remoteLoads fields show that loads end and are counted.
 */
#include "XpsInterpTestSupport.h"

#include "XError.h"
#include "XPSResourceDictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using interptest::ElementRun;
using interptest::ParseMarkup;

// The colours of the FillPath calls, in order.
std::vector<std::vector<double>> FillColours(const RecordingDrawingContext& recorder)
{
    std::vector<std::vector<double>> colours;
    // Clips, strokes and other recorded ops are skipped, so the result has one entry per filled
    // Path.
    for (const RecordedCall& call : recorder.Calls()) {
        if (call.op == "FillPath")
            colours.push_back(call.colour);
    }
    return colours;
}

// Colours as the recorder stores them, one value from 0 to 1 per channel: #FF0000 is recorded as
// kRed.
const std::vector<double> kRed{1, 0, 0};
const std::vector<double> kGreen{0, 1, 0};
const std::vector<double> kBlue{0, 0, 1};
const std::vector<double> kBlack{0, 0, 0};

// Runs f and returns the code of the XError it throws, or 0 when f returns normally; other
// exception types propagate to the test framework.
template <typename F>
int CodeOf(F&& f)
{
    try {
        f();
    } catch (const XError& e) {
        return e.code;
    }
    return 0;
}

TEST(XpsResource, EntriesAndLookup)
{
    ElementRun run;
    // Each child probes one rule: two children share key "b", one has no key, one key begins with
    // a blank, and one key holds a "}".
    auto tree = ParseMarkup(R"(<ResourceDictionary>
        <SolidColorBrush x:Key="b" Color="#FF0000"/>
        <SolidColorBrush Color="#0000FF"/>
        <SolidColorBrush x:Key="b" Color="#00FF00"/>
        <SolidColorBrush x:Key=" key" Color="#0000FF"/>
        <PathGeometry x:Key="g}x" Figures="M0,0"/>
      </ResourceDictionary>)");
    // "/Documents/" is the base that lookups hand back through their base out-parameter for
    // entries of this dictionary.
    auto dictionary = CreateResourceDictionary(&run.state, "/Documents/", tree->firstChild);
    ASSERT_NE(dictionary, nullptr);
    const char* base = nullptr;
    // duplicate keys: the later one
    const XMLNode* found = LookupStaticResource(dictionary.get(), "{StaticResource b}", &base);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(XMLNode::GetAttribute(found, "Color"), "#00FF00");
    EXPECT_STREQ(base, "/Documents/");
    // the chain walk agrees with the index
    EXPECT_EQ(FindResourceEntry(dictionary->entries, "b"), found);
    // two blanks look up " key"; the key is cut at the last "}" and never trimmed
    EXPECT_EQ(XMLNode::GetAttribute(LookupStaticResource(dictionary.get(), "{StaticResource  key}", nullptr), "Color"),
        std::string("#0000FF"));
    EXPECT_NE(LookupStaticResource(dictionary.get(), "{StaticResource g}x}", nullptr), nullptr);
    // A trailing blank stays part of the key, so "b " matches nothing.
    EXPECT_EQ(LookupStaticResource(dictionary.get(), "{StaticResource b }", nullptr), nullptr);
    // With no blank after StaticResource the text is not taken as a reference.
    EXPECT_EQ(LookupStaticResource(dictionary.get(), "{StaticResourceb}", nullptr), nullptr);
    // A null dictionary gives null rather than failing.
    EXPECT_EQ(LookupStaticResource(nullptr, "{StaticResource b}", nullptr), nullptr);

    // ResolveStaticResource clears the attribute only when found
    const char* attribute = "{StaticResource b}";
    const XMLNode* element = nullptr;
    // On success the attribute pointer is set to null, so the caller stops reading it as a literal
    // value, and element receives the matching node; a null base pointer is accepted.
    EXPECT_TRUE(ResolveStaticResource(&run.state, dictionary.get(), &attribute, &element, nullptr));
    EXPECT_EQ(attribute, nullptr);
    EXPECT_EQ(element, found);
    attribute = "{StaticResource nothing}";
    element = nullptr;
    // Seeded so that the test can see a failed resolve leave every out-parameter untouched.
    base = "unchanged";
    EXPECT_FALSE(ResolveStaticResource(&run.state, dictionary.get(), &attribute, &element, &base));
    EXPECT_STREQ(attribute, "{StaticResource nothing}");
    EXPECT_EQ(element, nullptr);
    EXPECT_STREQ(base, "unchanged");

    // no keyed child: no dictionary
    tree = ParseMarkup(R"(<ResourceDictionary><SolidColorBrush Color="#FF0000"/></ResourceDictionary>)");
    EXPECT_EQ(CreateResourceDictionary(&run.state, "/", tree->firstChild), nullptr);
}

TEST(XpsResource, ScopesShadowAndFallBack)
{
    ElementRun run;
    auto pageTree = ParseMarkup(R"(<ResourceDictionary>
        <SolidColorBrush x:Key="b" Color="#FF0000"/><SolidColorBrush x:Key="only" Color="#0000FF"/>
      </ResourceDictionary>)");
    // The page-level dictionary, passed to every Run below as the outermost scope.
    auto page = CreateResourceDictionary(&run.state, "/", pageTree->firstChild);
    // The first Path sees the Canvas's own green "b" shadowing the page's red one, the second
    // falls back to the page for "only" (blue), and the nested Canvas's empty dictionary still
    // lets its Path reach the outer green.
    run.Run(R"(<Canvas>
        <Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key="b" Color="#00FF00"/></ResourceDictionary></Canvas.Resources>
        <Path Data="M0,0 L1,1" Fill="{StaticResource b}"/>
        <Path Data="M0,0 L1,1" Fill="{StaticResource only}"/>
        <Canvas><Canvas.Resources><ResourceDictionary/></Canvas.Resources>
          <Path Data="M0,0 L1,1" Fill="{StaticResource b}"/></Canvas>
      </Canvas>)",
        page.get());
    // A bare Path sees only the page dictionary, so it is red.
    run.Run(R"(<Path Data="M0,0 L1,1" Fill="{StaticResource b}"/>)", page.get());
    // keyless Canvas.Resources: the page dictionary
    run.Run(R"(<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush Color="#00FF00"/></ResourceDictionary>
        </Canvas.Resources><Path Data="M0,0 L1,1" Fill="{StaticResource b}"/></Canvas>)",
        page.get());
    // two blanks: nothing found, the Fill text reads as opaque black
    run.Run(R"(<Path Data="M0,0 L1,1" Fill="{StaticResource  b}"/>)", page.get());
    // One colour per filled Path across the four runs, in drawing order: three from the first
    // Canvas, red from the bare Path, red through the keyless Canvas dictionary, and black for the
    // unresolved reference.
    EXPECT_EQ(FillColours(run.recorder), (std::vector<std::vector<double>>{kGreen, kBlue, kGreen, kRed, kRed, kBlack}));
    EXPECT_PROTOCOL_OK(run.recorder);
}

TEST(XpsResource, RemoteDictionaryBaseFromItsOwnFolder)
{
    // The dictionary part sits in /Resources/Shared/ while the page base is /Documents/1/, so the
    // relative Source climbs two folders.
    ElementRun run(std::map<std::string, std::string>{{"/Resources/Shared/dict.xaml", R"(<ResourceDictionary>
                        <ImageBrush x:Key="img" ImageSource="pic.png"/><SolidColorBrush x:Key="r" Color="#FF0000"/>
                      </ResourceDictionary>)"}});
    auto pageTree = ParseMarkup(R"(<ResourceDictionary Source="../../Resources/Shared/dict.xaml"/>)");
    // "../../Resources/Shared/dict.xaml" against "/Documents/1/" names
    // /Resources/Shared/dict.xaml, and its entries report that folder as their base, not the
    // page's.
    auto page = CreateResourceDictionary(&run.state, "/Documents/1/", pageTree->firstChild);
    ASSERT_NE(page, nullptr);
    const char* base = nullptr;
    ASSERT_NE(LookupStaticResource(page.get(), "{StaticResource img}", &base), nullptr);
    EXPECT_STREQ(base, "/Resources/Shared/");
    // through a keyed Canvas dictionary in between
    auto canvasTree =
        ParseMarkup(R"(<ResourceDictionary><SolidColorBrush x:Key="c" Color="#00FF00"/></ResourceDictionary>)");
    auto canvas = CreateResourceDictionary(&run.state, "/Documents/1/Pages/", canvasTree->firstChild);
    // Setting parent by hand builds the chain that a Canvas would have: lookups try canvas first,
    // then page.
    canvas->parent = page.get();
    base = nullptr;
    ASSERT_NE(LookupStaticResource(canvas.get(), "{StaticResource img}", &base), nullptr);
    EXPECT_STREQ(base, "/Resources/Shared/");
    ASSERT_NE(LookupStaticResource(canvas.get(), "{StaticResource c}", &base), nullptr);
    // A key held by the canvas dictionary reports the canvas's own base, so each entry carries the
    // base of the dictionary that holds it.
    EXPECT_STREQ(base, "/Documents/1/Pages/");
    // The state keeps the Source text as written, together with the base it was resolved against.
    ASSERT_NE(run.state.remoteResources, nullptr);
    EXPECT_EQ(run.state.remoteResources->sourceURI, "../../Resources/Shared/dict.xaml");
    EXPECT_EQ(run.state.remoteResources->baseURI, "/Documents/1/");
}

TEST(XpsResource, RemoteFailuresThrowTheirCodes)
{
    // Each part yields one failure: unparsable markup, a root that is not a dictionary, a document
    // with no root element, and a dictionary without keys.
    ElementRun run({{"/bad.xaml", "<ResourceDictionary attribute=\"unterminated"}, {"/canvas.xaml", "<Canvas/>"},
        {"/empty.xaml", "<?xml version=\"1.0\"?>"},
        {"/keyless.xaml", "<ResourceDictionary><SolidColorBrush/></ResourceDictionary>"}});
    // A part missing from the package, malformed markup and a non-dictionary root each throw their
    // own XError code, and the test pins the exact values.
    EXPECT_EQ(CodeOf([&] { LoadRemoteResourceDictionary(&run.state, "/", "missing.xaml"); }), -95);
    EXPECT_EQ(CodeOf([&] { LoadRemoteResourceDictionary(&run.state, "/", "bad.xaml"); }), -111);
    EXPECT_EQ(CodeOf([&] { LoadRemoteResourceDictionary(&run.state, "/", "canvas.xaml"); }), -191);
    // An empty part and a dictionary with no keyed child are not errors: both return null, as an
    // inline keyless dictionary does.
    EXPECT_EQ(LoadRemoteResourceDictionary(&run.state, "/", "empty.xaml"), nullptr);
    EXPECT_EQ(LoadRemoteResourceDictionary(&run.state, "/", "keyless.xaml"), nullptr);
    // a Canvas naming a malformed dictionary ends the element with the code
    EXPECT_EQ(CodeOf([&] {
        run.Run(R"(<Canvas><Canvas.Resources><ResourceDictionary Source="/canvas.xaml"/></Canvas.Resources>
                             <Path Data="M0,0 L1,1" Fill="#FF0000"/></Canvas>)");
    }),
        -191);
    // After the throw no part stays marked as being loaded.
    EXPECT_TRUE(run.state.remoteLoading.empty());
}

// A Source chain that returns to a part being loaded stops there; the keys of the parts still resolve.
TEST(XpsResource, SourceCycleTerminates)
{
    // A names B and B names A back, while Self names itself; each load must end and keep the keys
    // of the part it started from.
    ElementRun run({{"/A.xaml", R"(<ResourceDictionary Source="B.xaml"><SolidColorBrush x:Key="a" Color="#FF0000"/>
                                   </ResourceDictionary>)"},
        {"/B.xaml", R"(<ResourceDictionary Source="A.xaml"/>)"},
        {"/Self.xaml", R"(<ResourceDictionary Source="Self.xaml"><SolidColorBrush x:Key="s" Color="#FF0000"/>
                                      </ResourceDictionary>)"}});
    auto a = LoadRemoteResourceDictionary(&run.state, "/", "A.xaml");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(LookupStaticResource(a.get(), "{StaticResource a}", nullptr), nullptr);
    auto self = LoadRemoteResourceDictionary(&run.state, "/", "Self.xaml");
    ASSERT_NE(self, nullptr);
    EXPECT_NE(LookupStaticResource(self.get(), "{StaticResource s}", nullptr), nullptr);
    // The loading marks are cleared once each chain ends.
    EXPECT_TRUE(run.state.remoteLoading.empty());
}

TEST(XpsResource, RemoteChainDepthIsCapped)
{
    // /D0.xaml names /D1.xaml ... each also holding its own key; the chain is cut after the depth limit.
    std::map<std::string, std::string> parts;
    // Parts D0 to D19 each name the next one and hold key kN; D20 ends the chain with k20.
    for (int i = 0; i < 20; ++i)
        parts["/D" + std::to_string(i) + ".xaml"] = "<ResourceDictionary Source=\"D" + std::to_string(i + 1) +
            ".xaml\"><SolidColorBrush x:Key=\"k" + std::to_string(i) + "\" Color=\"#FF0000\"/></ResourceDictionary>";
    parts["/D20.xaml"] = "<ResourceDictionary><SolidColorBrush x:Key=\"k20\"/></ResourceDictionary>";
    ElementRun run(parts);
    auto d = LoadRemoteResourceDictionary(&run.state, "/", "D0.xaml");
    ASSERT_NE(d, nullptr);
    // remoteLoads counts the parts actually read; the cap keeps it at or below
    // kMaxRemoteDictionaryDepth although the chain is 21 parts long.
    EXPECT_LE(run.state.remoteLoads, static_cast<uint64_t>(XLimits::kMaxRemoteDictionaryDepth));
    // k20 lies past the cap and is not found, while k7 lies within it.
    EXPECT_EQ(LookupStaticResource(d.get(), "{StaticResource k20}", nullptr), nullptr);
    EXPECT_NE(LookupStaticResource(d.get(), "{StaticResource k7}", nullptr), nullptr);
}

// 10^5 Canvases naming one large dictionary part read, parse and index it once.
TEST(XpsResource, RemotePartLoadedOncePerPage)
{
    // 16000 entries push the part past 900000 bytes, and the key looked up below, k15999, is the
    // last one written.
    std::string dictionary = "<ResourceDictionary>";
    for (int i = 0; i < 16000; ++i)
        dictionary += "<SolidColorBrush x:Key=\"k" + std::to_string(i) + "\" Color=\"#0000FF\" Opacity=\"1.0000\"/>\n";
    dictionary += "</ResourceDictionary>";
    ASSERT_GT(dictionary.size(), 900'000u);
    interptest::Package package({{"/Resources/big.xaml", dictionary}});
    interptest::CountingDrawingContext device;
    // Built directly rather than through ElementRun, so the counting context records only fill
    // counts, the last colour and a depth.
    XPSRenderState state(&package.archive, nullptr, nullptr, nullptr, nullptr, nullptr);
    state.SetDrawingContext(&device);

    std::string page = "<Canvas>";
    const int canvases = 100'000;
    for (int i = 0; i < canvases; ++i)
        page += "<Canvas><Canvas.Resources><ResourceDictionary Source=\"../../Resources/big.xaml\"/></Canvas.Resources>"
                "<Path Data=\"M0,0 L1,1\" Fill=\"{StaticResource k15999}\"/></Canvas>";
    page += "</Canvas>";
    auto tree = ParseMarkup(page);
    // The page runs with no page dictionary and base /Documents/1/, so each Canvas resolves its
    // own dictionary from Source.
    RunPageElement(&state, nullptr, tree->firstChild, XRect{0, 0, 10, 10}, "/Documents/1/", XMatrix::Identity());
    // A single read for all 100000 Canvases shows that the loaded dictionary is reused within the
    // page.
    EXPECT_EQ(state.remoteLoads, 1u);
    EXPECT_EQ(device.fills, canvases);
    EXPECT_EQ(device.lastColour, kBlue);
    // The counting context's depth ends at 0, as it began.
    EXPECT_EQ(device.depth, 0);
}

} // namespace
