/*
 * Loads and saves the conversion options and the add panel's check boxes as one property-list file
 * in ConfigFolder. Reading goes ReadConversionOptionPreferences → ReadPreferencePlist →
 * ApplyPreferences, which puts each stored value into its control or falls back to a default.
 * Writing goes WriteGeneralPrefOptions → CollectPreferences → WritePreferencePlist. Both paths
 * build the file name through PreferenceFilePath and create the 0700 folder first, so even a read
 * can make the folder.
 */
#include "core/Preferences.h"

#include "KVLUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kDefaultImageType = 4;
constexpr double kDefaultJPEGQuality = 0.8;
constexpr size_t kDefaultResolutionItem = 3;
constexpr int32_t kDefaultPDFCompression = 1;
constexpr int32_t kDefaultPDFQuality = 80;
constexpr int32_t kDefaultTextType = 2;
constexpr int64_t kLowestResolution = 1;
constexpr int64_t kHighestResolution = 4608;

// The folder and its missing parents, each made 0700. False when it cannot be had.
bool MakePrivateFolder(const fs::path& folder)
{
    // A relative path would be built under the working directory, so only absolute folders are
    // accepted.
    if (folder.empty() || !folder.is_absolute()) {
        return false;
    }
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return true;
    }
    // Walks the path one component at a time ("/", "home", "u", …) and creates each missing level,
    // so every created parent also gets 0700 and not the umask default.
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        if (fs::is_directory(built, error)) {
            continue;
        }
        // EEXIST is tolerated because another process may create the level first. A plain file
        // with that name also gives EEXIST, and the final is_directory check catches that case.
        if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return fs::is_directory(folder, error);
}

const bool* BoolValue(const PlatformPlistDictionary& d, const char* key)
{
    const auto it = d.find(key);
    return it == d.end() ? nullptr : std::get_if<bool>(&it->second);
}

const int64_t* IntegerValue(const PlatformPlistDictionary& d, const char* key)
{
    const auto it = d.find(key);
    return it == d.end() ? nullptr : std::get_if<int64_t>(&it->second);
}

// A tag the menu carries, else the default.
void SelectStoredTag(PopUpControl& menu, const PlatformPlistDictionary& d, const char* key, int32_t fallback)
{
    // The range check comes before the narrowing cast, so a stored 4294967300 is rejected rather
    // than wrapping to tag 4. A tag the menu lacks fails SelectTag and falls through to the
    // default.
    const int64_t* value = IntegerValue(d, key);
    if (value != nullptr && *value >= INT32_MIN && *value <= INT32_MAX &&
        menu.SelectTag(static_cast<int32_t>(*value))) {
        return;
    }
    // If the menu lacks the fallback tag too, the selection stays as it was.
    menu.SelectTag(fallback);
}

} // namespace

fs::path PreferenceFilePath(const std::string& fileNameFormat)
{
    const fs::path folder = ConfigFolder();
    if (folder.empty()) {
        return {};
    }
    std::string name = fileNameFormat;
    // Only the first "%@" is replaced: "%@-Pref.plist" becomes "org.vellumax.Vellumax-Pref.plist".
    const size_t at = name.find("%@");
    if (at != std::string::npos) {
        name.replace(at, 2, kBundleIdentifier);
    }
    return folder / name;
}

bool ReadPreferencePlist(PlatformPlistDictionary& dictionary, const std::string& fileNameFormat)
{
    const fs::path path = PreferenceFilePath(fileNameFormat);
    if (path.empty() || !MakePrivateFolder(path.parent_path())) {
        return false;
    }
    std::error_code error;
    if (!fs::exists(path, error)) {
        return false;
    }
    const uintmax_t size = fs::file_size(path, error);
    // If the size cannot be read, this check is skipped; PlatformReadPropertyList still gets the
    // same byte limit.
    if (!error && size > kMaxPreferenceFileBytes) {
        std::fprintf(stderr, "The preferences file %s is larger than %ju bytes and is not read.\n", path.c_str(),
            static_cast<uintmax_t>(kMaxPreferenceFileBytes));
        return false;
    }
    std::optional<PlatformPlistDictionary> read = PlatformReadPropertyList(path, kMaxPreferenceFileBytes);
    if (!read) {
        return false;
    }
    dictionary = std::move(*read);
    return true;
}

bool WritePreferencePlist(const PlatformPlistDictionary& dictionary, const std::string& fileNameFormat)
{
    const fs::path path = PreferenceFilePath(fileNameFormat);
    if (path.empty() || !MakePrivateFolder(path.parent_path())) {
        return false;
    }
    return PlatformWritePropertyList(path, dictionary);
}

PlatformPlistDictionary DefaultConversionOptions()
{
    return {{"ImageType", int64_t{4}}, {"JPEGQuality", 0.8}, {"ImageResolutionOption", int64_t{200}},
        {"CreateSeparateFolder", true}};
}

void ApplyPreferences(OptionState& o, const PlatformPlistDictionary& d)
{
    const bool* separate = BoolValue(d, "CreateSeparateFolder");
    o.createSeparateFolderForEachFileButtonOutlet.state = separate != nullptr ? *separate : true;

    SelectStoredTag(o.destinationImageTypePopUpOutlet, d, "ImageType", kDefaultImageType);

    double quality = kDefaultJPEGQuality;
    const auto found = d.find("JPEGQuality");
    if (found != d.end()) {
        std::optional<double> value;
        // An integer is accepted as well, so a stored 1 keeps full quality. A stored 80 is outside
        // 0 to 1 and gives 0.8; NaN fails isfinite.
        if (const double* real = std::get_if<double>(&found->second)) {
            value = *real;
        } else if (const int64_t* integer = std::get_if<int64_t>(&found->second)) {
            value = static_cast<double>(*integer);
        }
        if (value && std::isfinite(*value) && *value >= 0 && *value <= 1) {
            quality = *value;
        }
    }
    o.imageCompressionQuaitySliderOutlet.value = quality;
    o.imageCompressionQuaityLabelOutlet.text = ImageQualityCaption(quality);

    const int64_t* resolution = IntegerValue(d, "ImageResolutionOption");
    // A text outside 1 to 4608 selects the list's fourth suggestion instead. One case: a combo
    // text with no number is saved as 0 by CollectPreferences and comes back as that default.
    if (resolution != nullptr && *resolution >= kLowestResolution && *resolution <= kHighestResolution) {
        o.imageResolutionPopUpOutlet.text = std::to_string(*resolution);
    } else {
        o.imageResolutionPopUpOutlet.SelectItemAtIndex(kDefaultResolutionItem);
    }

    SelectStoredTag(o.compressionTypeForPDFPopUpOutlet, d, "PDFCompressionType", kDefaultPDFCompression);
    SelectStoredTag(o.compressionQualityForPDFPopUpOutlet, d, "PDFQualityType", kDefaultPDFQuality);
    SelectStoredTag(o.destinationTextTypePopUpOutlet, d, "TextType", kDefaultTextType);

    const bool* maintain = BoolValue(d, "MaintainDir");
    o.mMaintainDirCheckBoxButton.state = maintain != nullptr ? *maintain : false;
    const bool* recursive = BoolValue(d, "RecursiveDir");
    o.mAddRecursiveCheckBoxButton.state = recursive != nullptr ? *recursive : true;
}

PlatformPlistDictionary CollectPreferences(const OptionState& o)
{
    PlatformPlistDictionary d;
    d["PDFCompressionType"] = int64_t{o.compressionTypeForPDFPopUpOutlet.selectedTag};
    d["PDFQualityType"] = int64_t{o.compressionQualityForPDFPopUpOutlet.selectedTag};
    d["ImageType"] = int64_t{o.destinationImageTypePopUpOutlet.selectedTag};
    d["JPEGQuality"] = o.imageCompressionQuaitySliderOutlet.value;
    // IntegerValue reads the leading integer of the free text, so "300 dpi" is saved as 300 and an
    // empty box as 0.
    d["ImageResolutionOption"] = o.imageResolutionPopUpOutlet.IntegerValue();
    d["CreateSeparateFolder"] = o.createSeparateFolderForEachFileButtonOutlet.state;
    d["TextType"] = int64_t{o.destinationTextTypePopUpOutlet.selectedTag};
    d["MaintainDir"] = o.mMaintainDirCheckBoxButton.state;
    d["RecursiveDir"] = o.mAddRecursiveCheckBoxButton.state;
    return d;
}

bool ReadConversionOptionPreferences(OptionState& options)
{
    PlatformPlistDictionary dictionary;
    if (!ReadPreferencePlist(dictionary, kPreferenceFileFormat)) {
        return false;
    }
    ApplyPreferences(options, dictionary);
    return true;
}

bool WriteGeneralPrefOptions(const OptionState& options)
{
    return WritePreferencePlist(CollectPreferences(options), kPreferenceFileFormat);
}
