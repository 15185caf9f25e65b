/*
 * Looks fonts up through fontconfig. FindFontByFamily escapes the family and keeps the best match
 * only if one of its family names equals the request, ignoring case; DefaultFont asks for
 * "sans-serif" and takes the first family. Every fontconfig call runs under one process-wide
 * mutex. Path and family are copied into strings before the match pattern is destroyed.
 */
#include "fonts/FontMatch.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <strings.h>

namespace {

// A function-local static is built on first use and serialises every fontconfig call made here.
std::mutex& FontconfigLock()
{
    static std::mutex lock;
    return lock;
}

// fontconfig's name syntax gives '-', ':', ',' and '\' a meaning; a family name takes them literally.
std::string EscapeName(const std::string& name)
{
    // Example: "Foo-Bar" becomes "Foo\-Bar", so the hyphen is read as part of the family name.
    std::string out;
    for (char c : name) {
        if (c == '-' || c == ':' || c == ',' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The best match for a fontconfig name, with its family names; `wanted` empty takes the first family.
std::optional<FontMatch> Match(const std::string& name, const std::string* wanted)
{
    std::lock_guard guard(FontconfigLock());
    if (!FcInit())
        return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
    if (!pattern)
        return std::nullopt;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return std::nullopt;
    std::optional<FontMatch> found;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        FcChar8* family = nullptr;
        // Family names are checked in order and the first case-insensitive equal one wins; with
        // wanted null the first family is taken.
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
            const char* text = reinterpret_cast<const char*>(family);
            if (!wanted || strcasecmp(text, wanted->c_str()) == 0) {
                found = FontMatch{reinterpret_cast<const char*>(file), 0, text};
                break;
            }
        }
        int index = 0;
        // The face index is read only for a found match and stays 0 when the pattern has none.
        if (found && FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch)
            found->index = index;
    }
    FcPatternDestroy(match);
    return found;
}

} // namespace

std::optional<FontMatch> FindFontByFamily(const std::string& family)
{
    // Empty names and names with embedded NULs, which c_str would cut short, are refused.
    if (family.empty() || family.find('\0') != std::string::npos)
        return std::nullopt;
    return Match(EscapeName(family), &family);
}

std::optional<FontMatch> DefaultFont()
{
    return Match("sans-serif", nullptr);
}
