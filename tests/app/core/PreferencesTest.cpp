/*
 * Checks reading and writing of the conversion-option preferences as a property list under
 * XDG_CONFIG_HOME or HOME/.config, inside a per-test temporary home. Reading fills OptionState key
 * by key, falling back to a control's default when its value is missing, of the wrong type or out
 * of range. A file that cannot be parsed leaves the controls unchanged and makes the read return
 * false. Writing stores nine keys in a 0600 file inside a 0700 folder. A write fails, and keeps
 * what stands at the path, when the file cannot be replaced or no folder can be found.
 */
#include "AppCoreFixture.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include "core/Preferences.h"

#include <plist/plist.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// env is declared after home, so it is destroyed before the temporary folder.
struct PreferencesTest : ::testing::Test {
    TempDir home;
    ScopedEnv env;
    fs::path file = home.path() / "config" / "org.vellumax.Vellumax-Pref.plist";

    PreferencesTest() { env.Set("XDG_CONFIG_HOME", (home.path() / "config").string()); }

    // An ASSERT inside a void helper only returns from the helper, so the calling test keeps
    // running after a failed write.
    void WriteDictionary(const PlatformPlistDictionary& d)
    {
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(PlatformWritePropertyList(file, d));
    }

    // The controls' defaults of the table, for the keys a file leaves out.
    static void ExpectDefaults(const OptionState& o, const std::string& except)
    {
        // except names the one key a row expects away from its default; every other key is checked
        // against its default.
        if (except != "CreateSeparateFolder") {
            EXPECT_TRUE(o.createSeparateFolderForEachFileButtonOutlet.state);
        }
        if (except != "ImageType") {
            EXPECT_EQ(o.destinationImageTypePopUpOutlet.selectedTag, 4);
        }
        if (except != "JPEGQuality") {
            EXPECT_EQ(o.imageCompressionQuaitySliderOutlet.value, 0.8);
        }
        if (except != "ImageResolutionOption") {
            EXPECT_EQ(o.imageResolutionPopUpOutlet.text, "200");
        }
        if (except != "PDFCompressionType") {
            EXPECT_EQ(o.compressionTypeForPDFPopUpOutlet.selectedTag, 1);
        }
        if (except != "PDFQualityType") {
            EXPECT_EQ(o.compressionQualityForPDFPopUpOutlet.selectedTag, 80);
        }
        if (except != "TextType") {
            EXPECT_EQ(o.destinationTextTypePopUpOutlet.selectedTag, 2);
        }
        if (except != "MaintainDir") {
            EXPECT_FALSE(o.mMaintainDirCheckBoxButton.state);
        }
        if (except != "RecursiveDir") {
            EXPECT_TRUE(o.mAddRecursiveCheckBoxButton.state);
        }
    }
};

// With no file, awakeFromNib keeps the values already in the controls and makes the folder with
// mode 0700, but writes no file. windowWillClose then writes all nine keys from the controls into
// a 0600 file.
TEST_F(PreferencesTest, NoFileLeavesTheControlsThenClosingWritesNineKeys)
{
    AppCoreHarness harness(MakeRealConverters(), std::make_unique<NoDocumentProbe>());
    AppDelegate& app = *harness.app;
    app.options.destinationTextTypePopUpOutlet.SelectTag(3);
    app.options.imageResolutionPopUpOutlet.text = "150";
    app.awakeFromNib();
    EXPECT_EQ(app.options.destinationTextTypePopUpOutlet.selectedTag, 3);
    EXPECT_EQ(app.options.imageResolutionPopUpOutlet.text, "150");
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    struct stat info;
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(file));

    app.options.imageCompressionQuaitySliderOutlet.value = 0.555;
    app.windowWillClose();
    const std::optional<PlatformPlistDictionary> read = PlatformReadPropertyList(file);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 9u);
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const PlatformPlistDictionary& d = *read;
    EXPECT_EQ(std::get<int64_t>(d.at("PDFCompressionType")), 1);
    EXPECT_EQ(std::get<int64_t>(d.at("PDFQualityType")), 80);
    EXPECT_EQ(std::get<int64_t>(d.at("ImageType")), 4);
    EXPECT_EQ(std::get<double>(d.at("JPEGQuality")), 0.555);
    EXPECT_EQ(std::get<int64_t>(d.at("ImageResolutionOption")), 150);
    EXPECT_EQ(std::get<bool>(d.at("CreateSeparateFolder")), true);
    EXPECT_EQ(std::get<int64_t>(d.at("TextType")), 3);
    EXPECT_EQ(std::get<bool>(d.at("MaintainDir")), false);
    EXPECT_EQ(std::get<bool>(d.at("RecursiveDir")), true);

    // Read back into fresh controls: 0.555 exactly.
    OptionState fresh;
    ASSERT_TRUE(ReadConversionOptionPreferences(fresh));
    EXPECT_EQ(fresh.imageCompressionQuaitySliderOutlet.value, 0.555);
    // Reading also refreshes the slider caption, which truncates 0.555 to 55%.
    EXPECT_EQ(fresh.imageCompressionQuaityLabelOutlet.text, "JPEG Quality (55%):");
    EXPECT_EQ(fresh.destinationTextTypePopUpOutlet.selectedTag, 3);
}

// Each row writes a one-key file. Rejected values fall back to defaults: TextType 7, ImageType 99
// or given as text, JPEGQuality outside 0..1 or NaN or text, resolution -5 or INT64_MAX or 300.0,
// PDF compression 9, PDF quality 85 or a real, and MaintainDir as text. The bounds 0 and 1 and a
// resolution of 333 are taken.
TEST_F(PreferencesTest, EachKeyFallsBackToItsDefault)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        PlatformPlistDictionary file;
        std::string key; // the key that is not at its default afterwards ("" none)
        std::function<void(const OptionState&)> check;
    };
    const Row rows[] = {
        {"only TextType 3", {{"TextType", int64_t{3}}}, "TextType",
            [](const OptionState& o) { EXPECT_EQ(o.destinationTextTypePopUpOutlet.selectedTag, 3); }},
        {"TextType 7", {{"TextType", int64_t{7}}}, "", nullptr},
        {"ImageType 99", {{"ImageType", int64_t{99}}}, "", nullptr},
        {"ImageType as text", {{"ImageType", std::string("7")}}, "", nullptr},
        {"ImageType 7", {{"ImageType", int64_t{7}}}, "ImageType",
            [](const OptionState& o) { EXPECT_EQ(o.destinationImageTypePopUpOutlet.selectedTag, 7); }},
        {"JPEGQuality 1.5", {{"JPEGQuality", 1.5}}, "", nullptr},
        {"JPEGQuality -0.1", {{"JPEGQuality", -0.1}}, "", nullptr},
        {"JPEGQuality NaN", {{"JPEGQuality", nan}}, "", nullptr},
        {"JPEGQuality text", {{"JPEGQuality", std::string("0.5")}}, "", nullptr},
        {"JPEGQuality 0", {{"JPEGQuality", 0.0}}, "JPEGQuality",
            [](const OptionState& o) { EXPECT_EQ(o.imageCompressionQuaitySliderOutlet.value, 0.0); }},
        {"JPEGQuality 1", {{"JPEGQuality", 1.0}}, "JPEGQuality",
            [](const OptionState& o) { EXPECT_EQ(o.imageCompressionQuaitySliderOutlet.value, 1.0); }},
        {"resolution 300", {{"ImageResolutionOption", int64_t{300}}}, "ImageResolutionOption",
            [](const OptionState& o) { EXPECT_EQ(o.imageResolutionPopUpOutlet.text, "300"); }},
        {"resolution 333", {{"ImageResolutionOption", int64_t{333}}}, "ImageResolutionOption",
            [](const OptionState& o) { EXPECT_EQ(o.imageResolutionPopUpOutlet.text, "333"); }},
        {"resolution -5", {{"ImageResolutionOption", int64_t{-5}}}, "", nullptr},
        {"resolution huge", {{"ImageResolutionOption", INT64_MAX}}, "", nullptr},
        {"resolution real", {{"ImageResolutionOption", 300.0}}, "", nullptr},
        {"PDF compression 9", {{"PDFCompressionType", int64_t{9}}}, "", nullptr},
        {"PDF quality 85", {{"PDFQualityType", int64_t{85}}}, "", nullptr},
        {"PDF quality real", {{"PDFQualityType", 40.0}}, "", nullptr},
        {"MaintainDir text", {{"MaintainDir", std::string("YES")}}, "", nullptr},
        {"RecursiveDir off", {{"RecursiveDir", false}}, "RecursiveDir",
            [](const OptionState& o) { EXPECT_FALSE(o.mAddRecursiveCheckBoxButton.state); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteDictionary(row.file);
        OptionState o;
        // Start away from every default, so that a default taken is seen.
        o.createSeparateFolderForEachFileButtonOutlet.state = false;
        o.destinationImageTypePopUpOutlet.SelectTag(11);
        o.imageCompressionQuaitySliderOutlet.value = 0.3;
        o.imageResolutionPopUpOutlet.text = "72";
        o.compressionTypeForPDFPopUpOutlet.SelectTag(3);
        o.compressionQualityForPDFPopUpOutlet.SelectTag(10);
        o.destinationTextTypePopUpOutlet.SelectTag(3);
        o.mMaintainDirCheckBoxButton.state = true;
        o.mAddRecursiveCheckBoxButton.state = false;
        // The read succeeds for any parsed dictionary, even when it rejects every value in it.
        ASSERT_TRUE(ReadConversionOptionPreferences(o));
        ExpectDefaults(o, row.key);
        if (row.check) {
            row.check(o);
        }
    }
}

// Empty, truncated, non-dictionary, non-plist and over-64-KiB files make the read return false and
// leave text type 3 in place. Only the oversize case is required to say "is not read" on stderr.
TEST_F(PreferencesTest, UnreadableFilesChangeNothing)
{
    fs::create_directories(file.parent_path());
    struct Row {
        const char* name;
        std::string bytes;
    };
    // One byte more than 64 KiB.
    const std::string big(64 * 1024 + 1, ' ');
    const Row rows[] = {
        {"empty", ""},
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>TextType</key><integer>3"},
        {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>3</integer></array></plist>"},
        {"garbage", "\x01\x02\x03"},
        {"64 KiB + 1", big},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.bytes;
        OptionState o;
        o.destinationTextTypePopUpOutlet.SelectTag(3);
        // stderr is captured so that the parser's messages can be searched and do not clutter the
        // test output.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ReadConversionOptionPreferences(o));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.destinationTextTypePopUpOutlet.selectedTag, 3);
        if (row.bytes.size() > 64 * 1024) {
            EXPECT_NE(err.find("is not read"), std::string::npos) << err;
        }
    }
    // A binary property list is read.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "TextType", plist_new_uint(3));
    char* bin = nullptr;
    uint32_t length = 0;
    // libplist writes the binary form into a buffer that plist_to_bin_free releases.
    plist_to_bin(dict, &bin, &length);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bin, length);
    plist_to_bin_free(bin);
    plist_free(dict);
    OptionState o;
    ASSERT_TRUE(ReadConversionOptionPreferences(o));
    EXPECT_EQ(o.destinationTextTypePopUpOutlet.selectedTag, 3);
    // A write that cannot replace the file keeps the old one: a folder stands where the file goes.
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_FALSE(WriteGeneralPrefOptions(o));
    // The folder standing where the file goes survives the failed write.
    EXPECT_TRUE(fs::is_directory(file));
}

// An absolute XDG_CONFIG_HOME is used directly. A relative one is ignored in favour of
// HOME/.config. With neither set, the path is empty and WriteGeneralPrefOptions returns false. A
// successful write creates the file even from default controls.
TEST_F(PreferencesTest, FolderOfThePreferences)
{
    struct Row {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected; // relative to the temporary folder; "" for none
    };
    const std::string base = home.path().string();
    const Row rows[] = {
        {base + "/xdg", base + "/h", base + "/xdg/org.vellumax.Vellumax-Pref.plist"},
        {"relative/xdg", base + "/h", base + "/h/.config/org.vellumax.Vellumax-Pref.plist"},
        {std::nullopt, base + "/h", base + "/h/.config/org.vellumax.Vellumax-Pref.plist"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        ScopedEnv scoped;
        scoped.Set("XDG_CONFIG_HOME", row.xdg).Set("HOME", row.home);
        EXPECT_EQ(PreferenceFilePath(kPreferenceFileFormat).string(), row.expected);
        OptionState o;
        EXPECT_EQ(WriteGeneralPrefOptions(o), !row.expected.empty());
        if (!row.expected.empty()) {
            EXPECT_TRUE(fs::is_regular_file(row.expected));
        }
    }
    // The defaults hold only four keys, and their values match the control defaults ExpectDefaults
    // checks.
    const PlatformPlistDictionary defaults = DefaultConversionOptions();
    EXPECT_EQ(defaults.size(), 4u);
    EXPECT_EQ(std::get<int64_t>(defaults.at("ImageType")), 4);
    EXPECT_EQ(std::get<double>(defaults.at("JPEGQuality")), 0.8);
    EXPECT_EQ(std::get<int64_t>(defaults.at("ImageResolutionOption")), 200);
    EXPECT_EQ(std::get<bool>(defaults.at("CreateSeparateFolder")), true);
}

} // namespace
