#pragma once

#include "core/OptionState.h"

#include "PlatformPropertyList.h"

#include <filesystem>
#include <string>

// The preferences file: the conversion options and the add panel's boxes, one property list in the user
// defaults' folder, read when the window loads and written when it closes.

inline constexpr const char* kBundleIdentifier = "org.vellumax.Vellumax";
inline constexpr const char* kPreferenceFileFormat = "%@-Pref.plist";
// A preferences file is a few hundred bytes; a larger one than this is not read.
inline constexpr uintmax_t kMaxPreferenceFileBytes = 64 * 1024;

// The file for a name format ("%@" becomes the bundle identifier), in ConfigFolder; empty without one.
std::filesystem::path PreferenceFilePath(const std::string& fileNameFormat);

// Makes the folder (0700, with intermediate folders) when missing and reads the file into `dictionary`
// when it exists. False when the folder cannot be had, or the file is missing, too large (one line on
// standard error) or no property-list dictionary.
bool ReadPreferencePlist(PlatformPlistDictionary& dictionary, const std::string& fileNameFormat);
// Makes the folder the same way and replaces the file atomically (0600); the old file stays on failure.
bool WritePreferencePlist(const PlatformPlistDictionary& dictionary, const std::string& fileNameFormat);

// {"ImageType": 4, "JPEGQuality": 0.8, "ImageResolutionOption": 200, "CreateSeparateFolder": true}.
PlatformPlistDictionary DefaultConversionOptions();

// Sets the controls from a read dictionary: each key from its value when that is one its control offers,
// else from the key's default.
void ApplyPreferences(OptionState& options, const PlatformPlistDictionary& dictionary);
// The nine keys from the controls.
PlatformPlistDictionary CollectPreferences(const OptionState& options);

// Reads the file into the controls; without a readable file nothing changes. False in that case.
bool ReadConversionOptionPreferences(OptionState& options);
// Writes the controls to the file; false when that failed (nobody is told).
bool WriteGeneralPrefOptions(const OptionState& options);
