/*
 * Checks the string table against the core's calls. Every key in kKeys must be a string entry in
 * the Localizable property list, and its format specifiers must match the argument kinds that call
 * passes. FormatText, FormatLocalized and DisplayText are also checked on their own: how they
 * treat specifiers, mismatched arguments and bytes that are not valid UTF-8.
 */
#include "core/FormatLocalized.h"

#include "LocalizedString.h"
#include "PlatformPropertyList.h"
#include "ResourcePath.h"

#include <gtest/gtest.h>

namespace {

using Kinds = std::vector<FormatArgKind>;

// Every key the core looks up, with the arguments its call gives.
const std::pair<const char*, Kinds> kKeys[] = {
    {"OpenDialogTitle", {}},
    {"OpenDialogButton", {}},
    {"WrongPageRangeWarningTitle", {}},
    {"WrongPageRangeWarningMsg", {}},
    {"OkButtonString", {}},
    {"InvalidValueTitle", {FormatArgKind::String}},
    {"InvalidValueMsg", {}},
    {"HighValueTitle", {FormatArgKind::Int}},
    {"HighValueMsg", {}},
    {"YesButtonTitle", {}},
    {"CancelTitle", {}},
    {"Exporting", {FormatArgKind::Int, FormatArgKind::Int, FormatArgKind::String}},
    {"ProcessingPage", {FormatArgKind::Int}},
    {"VellumaxFailureMsg", {}},
    {"XPStoImageConvertFailureMsg", {}},
    {"XPStoTextFailureMsg", {}},
    {"XPStoImageExtractFailureMsg", {}},
    {"VellumaxSuccessFailureTitle", {}},
    {"XPStoImageConvertSuccessFailureTitle", {}},
    {"XPStoTextSuccessFailureTitle", {}},
    {"XPStoImageExtractSuccessFailureTitle", {}},
    {"VellumaxSuccessFailureMsg", {}},
    {"VellumaxSuccessMsg", {}},
    {"XPStoImageConvertSuccessMsg", {}},
    {"XPStoTextSuccessMsg", {}},
    {"XPStoImageExtractSuccessMsg", {}},
    {"ExportCompletedNotification", {}},
    {"OpenDestinationTitle", {}},
    {"Page", {}},
    {"AllPagesItem", {}},
    {"SinglePageItem", {}},
    {"PageRangeItem", {}},
    {"PDFCompressionNoneItem", {}},
    {"PDFCompressionJPEGItem", {}},
    {"PDFCompressionJPEG2000Item", {}},
    {"PDFCompressionPNGItem", {}},
    {"TextUTF8Item", {}},
    {"TextUTF16Item", {}},
    {"MultiPageTIFFItem", {}},
    {"TIFFCMYKItem", {}},
    {"FailedDocumentLine", {FormatArgKind::String, FormatArgKind::String}},
    {"AndMoreLine", {FormatArgKind::Int}},
    {"PagesNotConvertedReason", {FormatArgKind::Int, FormatArgKind::Int}},
    {"DocumentNotConvertedReason", {}},
    {"AddRefusedTitle", {}},
    {"NotXPSDocumentReason", {}},
    {"DamagedDocumentReason", {FormatArgKind::String}},
    {"UserManualMissingTitle", {}},
    {"UserManualMissingMsg", {FormatArgKind::String}},
};

TEST(StringTable, EveryKeyExistsWithItsSpecifiers)
{
    const std::optional<std::filesystem::path> path = ResourcePath("Localizable", "plist");
    ASSERT_TRUE(path.has_value());
    const std::optional<PlatformPlistDictionary> table = PlatformReadPropertyList(*path);
    ASSERT_TRUE(table.has_value());
    // The kinds must match exactly, not just the entry exist, because a mismatched specifier stays
    // in the text as written, as the FormatLocalized rows show.
    for (const auto& [key, kinds] : kKeys) {
        EXPECT_TRUE(table->count(key) == 1 && std::holds_alternative<std::string>(table->at(key)))
            << key << " is missing";
        const std::string text = LocalizedString(key);
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_EQ(FormatSpecifiers(text), kinds) << key << ": " << text;
    }
}

TEST(StringTable, MissingKeys)
{
    // A missing key comes back as itself unless a fallback is given, and a present key ignores the
    // fallback.
    EXPECT_EQ(LocalizedString("NoSuchKey"), "NoSuchKey");
    EXPECT_EQ(LocalizedString("NoSuchKey", "Fallback"), "Fallback");
    EXPECT_EQ(LocalizedString("OkButtonString", "Fallback"), "OK");
}

TEST(FormatLocalized, TypedSpecifiers)
{
    struct Row {
        const char* format;
        std::vector<FormatArg> args;
        const char* expected;
    };
    // %d and %ld are distinct kinds, %@ takes a string, and n$ picks an argument by position and
    // can reuse it. A specifier whose argument is missing or of another kind, or that is not one
    // of these, stays as written. Argument text is never scanned for specifiers, and invalid UTF-8
    // in an argument is replaced.
    const Row rows[] = {
        {"Exporting %d of %d: %@", {2, 5, "report.xps"}, "Exporting 2 of 5: report.xps"},
        {"%ld pages", {12L}, "12 pages"},
        {"100%%", {}, "100%"},
        {"%2$@ then %1$@", {"a", "b"}, "b then a"},
        {"%1$d and %1$d", {7}, "7 and 7"},
        {"name %@", {"50%d.xps"}, "name 50%d.xps"}, // arguments are never formats
        {"name %@", {"%@ %n %s"}, "name %@ %n %s"},
        {"%d", {"text"}, "%d"}, // mismatch keeps the specifier
        {"%ld", {3}, "%ld"},
        {"%@", {}, "%@"},
        {"%d %d", {1}, "1 %d"},
        {"%s %x %5d %", {1}, "%s %x %5d %"},
        {"%@", {std::string("bad\xff\xfe.xps")}, "bad\xEF\xBF\xBD\xEF\xBF\xBD.xps"},
        {"%@", {std::string("line\nbreak")}, "line\nbreak"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatText(row.format, row.args), row.expected) << row.format;
    }
    EXPECT_EQ(FormatLocalized("Exporting", {1, 3, "a.xps"}), "Exporting 1 of 3: a.xps");
    // An unknown key is used as its own format, so its specifier is still filled.
    EXPECT_EQ(FormatLocalized("NoSuchKey %d", {1}), "NoSuchKey 1");
}

TEST(FormatLocalized, DisplayText)
{
    // Valid text passes unchanged; each malformed input is replaced with the number of replacement
    // sequences each row expects.
    EXPECT_EQ(DisplayText("plain"), "plain");
    EXPECT_EQ(DisplayText("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(DisplayText("\xC3"), "\xEF\xBF\xBD"); // cut sequence
    EXPECT_EQ(DisplayText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(DisplayText("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD"); // overlong
    EXPECT_EQ(DisplayText("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

} // namespace
