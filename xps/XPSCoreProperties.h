#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The document properties of an OPC core-properties part (title, creator, dates, ...). Texts are copies of
// the element texts, absent when the part has no such element or the element has no text. The three times
// are seconds since 1970 UTC, read from their texts with the W3C date-time reader: -1 when the text does not
// parse, 0 while the text is absent.
struct XPSCoreProperties {
    std::optional<std::string> title; // "dc:title"
    std::optional<std::string> subject; // "dc:subject"
    std::optional<std::string> creator; // "dc:creator"
    std::optional<std::string> contentStatus; // "contentStatus"
    std::optional<std::string> category; // "category"
    std::optional<std::string> created; // "dcterms:created"
    std::optional<std::string> modified; // "dcterms:modified"
    time_t createdTime = 0;
    time_t modifiedTime = 0;
    std::optional<std::string> version; // "version"
    std::optional<std::string> revision; // "revision"
    std::optional<std::string> lastModifiedBy; // "dc:lastModifiedBy"
    std::optional<std::string> lastPrinted; // "lastPrinted"
    time_t lastPrintedTime = 0;
    std::optional<std::string> contentType; // "contentType"
    std::optional<std::string> description; // "dc:description"
    std::optional<std::string> identifier; // "dc:identifier"
    std::optional<std::string> keywords; // "keywords" or "cp:keywords"
    std::optional<std::string> language; // "dc:language"

    // Each stores a copy of `text`, replacing an earlier value; the date setters also store the parsed time.
    void SetTitle(std::string_view text);
    void SetSubject(std::string_view text);
    void SetCreator(std::string_view text);
    void SetContentStatus(std::string_view text);
    void SetCategory(std::string_view text);
    void SetCreated(std::string_view text);
    void SetModified(std::string_view text);
    void SetVersion(std::string_view text);
    void SetRevision(std::string_view text);
    void SetLastModifiedBy(std::string_view text);
    void SetLastPrinted(std::string_view text);
    void SetContentType(std::string_view text);
    void SetDescription(std::string_view text);
    void SetIdentifier(std::string_view text);
    void SetKeywords(std::string_view text);
    void SetLanguage(std::string_view text);

    // Stores `text` in the field read from the element `elementName` (names compared exactly, prefixes
    // included); false when no field reads that element.
    bool SetByElementName(std::string_view elementName, std::string_view text);
};

// The relationship type that names the core-properties part in "/_rels/.rels".
inline constexpr std::string_view kCorePropertiesRelationshipType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
