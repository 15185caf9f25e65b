#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Builds XPS or OpenXPS packages for tests: "/_rels/.rels" with the start-part (and core-properties)
// relationship, a content-types part, the FixedDocumentSequence, FixedDocuments with their pages (sizes on
// PageContent and/or FixedPage, body markup as text) and LinkTargets, per-FixedDocument DocumentStructure
// parts with OutlineEntry rows, core properties, page relationships with required resources, raw parts and
// overrides of any generated part. Each part can be stored or deflated, UTF-8 or UTF-16 (LE or BE, with a
// byte-order mark), split into interleaved pieces, or left out.
//
// Part names are package names with their leading "/" ('/Documents/1/Pages/1.fpage'); the ZIP items are
// written without it.
class XpsBuilder {
public:
    enum class Flavor { XPS, OpenXPS };
    enum class Encoding { UTF8, UTF16LE, UTF16BE };

    struct PartOptions {
        uint16_t method = 8; // 0 stored, 8 deflated
        Encoding encoding = Encoding::UTF8;
        size_t pieces = 0; // 2 or more: an interleaved part of that many pieces
        bool omit = false; // leave the part out of the package
    };

    struct Page {
        std::string name; // part name; default /Documents/<d>/Pages/<p>.fpage
        std::optional<std::string> source; // PageContent Source; default the name relative to the FixedDocument
        std::optional<std::string> contentWidth; // PageContent Width / Height; absent when unset
        std::optional<std::string> contentHeight;
        std::optional<std::string> width = "816"; // FixedPage Width / Height; absent when unset
        std::optional<std::string> height = "1056";
        std::string body; // markup inside the FixedPage element
        std::vector<std::string> linkTargets; // LinkTarget names under PageContent.LinkTargets
        // Page relationships: (Target, Type); a Type of "" is the flavour's required-resource type.
        std::vector<std::pair<std::string, std::string>> relationships;
    };

    struct OutlineEntry {
        std::optional<std::string> level;
        std::optional<std::string> target;
        std::optional<std::string> description;
    };

    struct Document {
        std::string name; // part name; default /Documents/<d>/FixedDocument.fdoc
        std::optional<std::string> source; // DocumentReference Source; default the name
        std::deque<Page> pages; // a deque: references to pages stay valid as pages are added
        std::string before; // markup inside FixedDocument before the first PageContent
        std::string after; // markup after the last PageContent
        bool structure = false; // write a DocumentStructure part and its relationship
        std::string structureName; // default /Documents/<d>/Structure/DocStructure.struct
        std::vector<OutlineEntry> outline;
        std::string structureBefore; // markup before DocumentStructure.Outline (e.g. a Story)
        bool relsPart = true; // write the FixedDocument's relationships part when it has content
    };

    explicit XpsBuilder(Flavor flavor = Flavor::XPS) : m_Flavor(flavor) {}

    // Fixtures shared by the tests, the golden files of xpsinfo and the fuzz seeds.
    // Two FixedDocuments (two pages, then one), LinkTargets on every page, an outline in each, core
    // properties and an image used by two pages.
    static XpsBuilder SampleTwoDocuments(Flavor flavor);
    // One page of the default size, nothing else.
    static XpsBuilder SampleOnePage(Flavor flavor);

    Flavor flavor() const { return m_Flavor; }
    // The namespaces and relationship types of the flavour.
    std::string FixedNamespace() const;
    std::string StartPartType() const;
    std::string DocumentStructureType() const;
    std::string DocumentStructureNamespace() const;
    std::string RequiredResourceType() const;
    static std::string CorePropertiesType();

    // A new FixedDocument and a new page; references to documents and pages stay valid.
    Document& AddDocument();
    Page& AddPage(Document& document, std::string body = std::string());
    Document& document(size_t index) { return m_Documents.at(index); }
    size_t documentCount() const { return m_Documents.size(); }

    // The start part's name (default /FixedDocumentSequence.fdseq); no start relationship when `present` is
    // false. Markup added inside FixedDocumentSequence after the generated DocumentReferences.
    void SetStartPart(std::string name) { m_StartPart = std::move(name); }
    void SetStartRelationship(bool present) { m_StartRelationship = present; }
    std::string& sequenceExtra() { return m_SequenceExtra; }
    // Extra Relationship elements (raw markup) in "/_rels/.rels".
    std::string& packageRelsExtra() { return m_PackageRelsExtra; }

    // Core properties: element name -> text, in order ('dc:title', 'cp:keywords', ...); written to
    // /docProps/core.xml with its relationship.
    void AddCoreProperty(std::string element, std::string text);
    void SetCorePropertiesName(std::string name) { m_CoreName = std::move(name); }

    // A part of the builder's own (written after the generated ones) and a replacement text for any part.
    void AddRawPart(std::string name, std::string bytes);
    void Override(std::string name, std::string text);
    PartOptions& Options(const std::string& name) { return m_Options[Normalize(name)]; }
    // Options for every part without its own.
    PartOptions& DefaultOptions() { return m_DefaultOptions; }

    // The parts as they will be written (name -> text, before encoding), in order.
    std::vector<std::pair<std::string, std::string>> Parts() const;
    std::string bytes() const;
    // Writes bytes() to a file; throws std::runtime_error when it cannot.
    void writeTo(const std::filesystem::path& path) const;

    // Text in the given encoding: UTF-16 gets its byte-order mark; UTF-8 is returned as it is.
    static std::string Encode(const std::string& utf8, Encoding encoding);
    static std::string XmlEscape(const std::string& text);

private:
    static std::string Normalize(const std::string& name);
    std::string DocumentName(size_t index) const;

    Flavor m_Flavor;
    std::deque<Document> m_Documents;
    std::string m_StartPart = "/FixedDocumentSequence.fdseq";
    bool m_StartRelationship = true;
    std::string m_SequenceExtra;
    std::string m_PackageRelsExtra;
    std::vector<std::pair<std::string, std::string>> m_Core;
    std::string m_CoreName = "/docProps/core.xml";
    std::vector<std::pair<std::string, std::string>> m_Raw;
    std::map<std::string, std::string> m_Overrides;
    std::map<std::string, PartOptions> m_Options;
    PartOptions m_DefaultOptions;
};

// Page markup of nested visual brushes: levels of ten Paths, each filled with the previous level's VisualBrush
// in FlipXY (the lowest level's brushes in cells a tenth of their Path), under a Path of `pathData` filled with
// the top level's brush: 40^levels leaf fills, about 5 * 10^6 element visits at four levels.
std::string VisualBrushFanOut(int levels, const std::string& pathData);
