/*
 * Turns the builder's documents, pages, core properties, raw parts and overrides into a list of
 * package parts, and then into ZIP bytes. Parts() generates every part as UTF-8 text in a fixed
 * order: content types, package relationships and the start part; then, for each FixedDocument,
 * its part, its structure relationships and DocumentStructure, and its pages with their
 * relationships; then the core properties and the raw parts. Overrides are applied last. bytes()
 * applies each part's options to that list, encoding each part and storing or deflating it through
 * ZipWriter, and writeTo puts the result in a file. AddDocument and AddPage derive default part
 * names from the 1-based position of the new element, and these can be changed afterwards through
 * the returned references.
 */
#include "XpsBuilder.h"

#include "ZipWriter.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace {

// The part's folder without a trailing slash: "/Documents/1/FixedDocument.fdoc" gives
// "/Documents/1". A name whose only slash is the leading one gives "", as does a name without any
// slash.
std::string FolderOf(const std::string& name)
{
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// The text after the last slash, used to build "<folder>/_rels/<last>.rels" names; a name without
// a slash is returned whole.
std::string LastSegment(const std::string& name)
{
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// `name` relative to `folder` when it lies below it, else `name` itself.
std::string RelativeTo(const std::string& folder, const std::string& name)
{
    // The trailing slash in the prefix keeps "/Documents/10/x" from matching the folder
    // "/Documents/1". Example: folder "/Documents/1" and name "/Documents/1/Pages/2.fpage" give
    // "Pages/2.fpage".
    std::string prefix = folder + "/";
    if (name.compare(0, prefix.size(), prefix) == 0)
        return name.substr(prefix.size());
    return name;
}

// Renders a name="value" pair with a leading blank, so calls can be concatenated straight after an
// element name. An unset value yields nothing, while a set but empty value still writes an empty
// attribute.
std::string Attribute(const char* name, const std::optional<std::string>& value)
{
    if (!value)
        return std::string();
    return std::string(" ") + name + "=\"" + XpsBuilder::XmlEscape(*value) + "\"";
}

const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";

} // namespace

std::string XpsBuilder::FixedNamespace() const
{
    // The flavour picks the namespace of every FixedDocumentSequence, FixedDocument and FixedPage
    // element that Parts writes.
    return m_Flavor == Flavor::XPS ? "http://schemas.microsoft.com/xps/2005/06"
                                   : "http://schemas.openxps.org/oxps/v1.0";
}

std::string XpsBuilder::StartPartType() const
{
    // Type of the R0 relationship in the package relationships, the one that points at the start
    // part.
    return m_Flavor == Flavor::XPS ? "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
                                   : "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";
}

std::string XpsBuilder::DocumentStructureType() const
{
    return m_Flavor == Flavor::XPS ? "http://schemas.microsoft.com/xps/2005/06/documentstructure"
                                   : "http://schemas.openxps.org/oxps/v1.0/documentstructure";
}

std::string XpsBuilder::DocumentStructureNamespace() const
{
    // The DocumentStructure element's namespace is the same string as the relationship type that
    // targets it, in both flavours.
    return DocumentStructureType();
}

std::string XpsBuilder::RequiredResourceType() const
{
    // Used for every page relationship given with an empty Type.
    return m_Flavor == Flavor::XPS ? "http://schemas.microsoft.com/xps/2005/06/required-resource"
                                   : "http://schemas.openxps.org/oxps/v1.0/required-resource";
}

std::string XpsBuilder::CorePropertiesType()
{
    // Independent of the flavour, hence static.
    return "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
}

XpsBuilder::Document& XpsBuilder::AddDocument()
{
    // m_Documents is a deque, so the reference returned here stays valid after later AddDocument
    // calls. The number is the 1-based count after insertion, so the third document gets
    // "/Documents/3/FixedDocument.fdoc".
    m_Documents.emplace_back();
    Document& document = m_Documents.back();
    size_t number = m_Documents.size();
    document.name = DocumentName(number);
    // The structure name is derived from the number, not from the document's name, so renaming the
    // document afterwards leaves the structure part under /Documents/<n>/Structure.
    document.structureName = "/Documents/" + std::to_string(number) + "/Structure/DocStructure.struct";
    return document;
}

XpsBuilder::Page& XpsBuilder::AddPage(Document& document, std::string body)
{
    document.pages.emplace_back();
    Page& page = document.pages.back();
    // The page name is built from the document's current name, so renaming the document before
    // adding pages moves the new pages too, while pages already added keep their names. The first
    // page of document 1 is "/Documents/1/Pages/1.fpage".
    page.name = FolderOf(document.name) + "/Pages/" + std::to_string(document.pages.size()) + ".fpage";
    page.body = std::move(body);
    return page;
}

void XpsBuilder::AddCoreProperty(std::string element, std::string text)
{
    // Order is kept and duplicates are not merged, so an element added twice is written twice in
    // the core properties part.
    m_Core.emplace_back(std::move(element), std::move(text));
}

void XpsBuilder::AddRawPart(std::string name, std::string bytes)
{
    // Raw parts keep insertion order and may repeat a name. They are appended after the generated
    // parts, so a raw part with a generated part's name yields two parts of that name.
    m_Raw.emplace_back(Normalize(name), std::move(bytes));
}

void XpsBuilder::Override(std::string name, std::string text)
{
    // Keyed by normalised name: a later Override of the same part replaces the earlier text, and
    // "x" and "/x" name the same part.
    m_Overrides[Normalize(name)] = std::move(text);
}

std::string XpsBuilder::Normalize(const std::string& name)
{
    // Adds the leading slash that part names need; bytes strips it again for the ZIP item names,
    // so an empty name becomes "/".
    return !name.empty() && name[0] == '/' ? name : "/" + name;
}

std::string XpsBuilder::DocumentName(size_t number) const
{
    return "/Documents/" + std::to_string(number) + "/FixedDocument.fdoc";
}

std::vector<std::pair<std::string, std::string>> XpsBuilder::Parts() const
{
    std::vector<std::pair<std::string, std::string>> parts;
    // Computed once and used by every fixed-format element written below.
    const std::string ns = FixedNamespace();

    // Content types are assigned by extension only, with no Override entries, so a part with any
    // other extension has no declared content type unless this part itself is overridden.
    parts.emplace_back("/[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
        "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
        "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
        "<Default Extension=\"struct\" ContentType=\"application/vnd.ms-package.xps-documentstructure+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "</Types>");

    std::string rels = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"") +
        kRelationshipsNamespace + "\">";
    // R0 is the relationship that points at the start part. SetStartRelationship(false) removes
    // it, while the start part itself is still written below.
    if (m_StartRelationship)
        rels += "<Relationship Id=\"R0\" Type=\"" + StartPartType() + "\" Target=\"" + XmlEscape(m_StartPart) + "\"/>";
    // The core relationship appears only when some property was added, matching the core part,
    // which is written only in that case.
    if (!m_Core.empty())
        rels +=
            "<Relationship Id=\"R1\" Type=\"" + CorePropertiesType() + "\" Target=\"" + XmlEscape(m_CoreName) + "\"/>";
    // Extra markup goes in verbatim after the generated relationships, with no escaping, so tests
    // can add further or conflicting relationships.
    rels += m_PackageRelsExtra + "</Relationships>";
    parts.emplace_back("/_rels/.rels", rels);

    std::string sequence = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedDocumentSequence xmlns=\"" + ns + "\">";
    // A document's source, when set, replaces its name in the DocumentReference, while the
    // FixedDocument part is still written under its name; this lets a test reference a part that
    // does not exist.
    for (const Document& document : m_Documents)
        sequence += "<DocumentReference" + Attribute("Source", document.source.value_or(document.name)) + "/>";
    sequence += m_SequenceExtra + "</FixedDocumentSequence>";
    // The start part is written under the normalised start-part name, so SetStartPart("seq.fdseq")
    // yields "/seq.fdseq".
    parts.emplace_back(Normalize(m_StartPart), sequence);

    for (const Document& document : m_Documents) {
        const std::string folder = FolderOf(document.name);
        std::string fixed =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedDocument xmlns=\"" + ns + "\">" + document.before;
        for (const Page& page : document.pages) {
            // Without an explicit source, PageContent points at the page relative to the
            // document's folder; a page outside that folder keeps its absolute name.
            fixed += "<PageContent" + Attribute("Source", page.source.value_or(RelativeTo(folder, page.name))) +
                Attribute("Width", page.contentWidth) + Attribute("Height", page.contentHeight);
            // Pages without link targets get a self-closing PageContent; otherwise the targets go
            // in a PageContent.LinkTargets child.
            if (page.linkTargets.empty()) {
                fixed += "/>";
                continue;
            }
            fixed += "><PageContent.LinkTargets>";
            for (const std::string& target : page.linkTargets)
                fixed += "<LinkTarget Name=\"" + XmlEscape(target) + "\"/>";
            fixed += "</PageContent.LinkTargets></PageContent>";
        }
        fixed += document.after + "</FixedDocument>";
        parts.emplace_back(document.name, fixed);

        // The structure relationships part and the DocumentStructure part are written together,
        // and only when both flags are set, so clearing relsPart drops the structure part as well.
        if (document.structure && document.relsPart) {
            // For "/Documents/1/FixedDocument.fdoc" the relationships part is
            // "/Documents/1/_rels/FixedDocument.fdoc.rels", with the Target
            // "Structure/DocStructure.struct".
            parts.emplace_back(folder + "/_rels/" + LastSegment(document.name) + ".rels",
                std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"") +
                    kRelationshipsNamespace + "\"><Relationship Id=\"S0\" Type=\"" + DocumentStructureType() +
                    "\" Target=\"" + XmlEscape(RelativeTo(folder, document.structureName)) + "\"/></Relationships>");
            std::string structure = "<?xml version=\"1.0\" encoding=\"utf-8\"?><DocumentStructure xmlns=\"" +
                DocumentStructureNamespace() + "\">" + document.structureBefore +
                "<DocumentStructure.Outline><DocumentOutline>";
            // Any outline field that is unset is left out of its OutlineEntry, which lets tests
            // build entries that lack a level, target or description.
            for (const OutlineEntry& entry : document.outline)
                structure += "<OutlineEntry" + Attribute("OutlineLevel", entry.level) +
                    Attribute("OutlineTarget", entry.target) + Attribute("Description", entry.description) + "/>";
            structure += "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>";
            parts.emplace_back(document.structureName, structure);
        }

        for (const Page& page : document.pages) {
            // The page body goes in unescaped, so it must be XML markup; xml:lang is always en-US.
            std::string markup = "<FixedPage xmlns=\"" + ns + "\" xml:lang=\"en-US\"" + Attribute("Width", page.width) +
                Attribute("Height", page.height) + ">" + page.body + "</FixedPage>";
            parts.emplace_back(page.name, markup);
            // A page relationships part is written only for pages that have relationships. Ids run
            // P0, P1 and onward for each page, in the order given.
            if (!page.relationships.empty()) {
                std::string pageRels =
                    std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"") +
                    kRelationshipsNamespace + "\">";
                int id = 0;
                for (const auto& [target, type] : page.relationships)
                    pageRels += "<Relationship Id=\"P" + std::to_string(id++) + "\" Type=\"" +
                        XmlEscape(type.empty() ? RequiredResourceType() : type) + "\" Target=\"" + XmlEscape(target) +
                        "\"/>";
                pageRels += "</Relationships>";
                parts.emplace_back(FolderOf(page.name) + "/_rels/" + LastSegment(page.name) + ".rels", pageRels);
            }
        }
    }

    // Property element names are written verbatim as tags and only their text is escaped. The cp,
    // dc, dcterms and xsi prefixes are declared on the root element.
    if (!m_Core.empty()) {
        std::string core = "<?xml version=\"1.0\" encoding=\"utf-8\"?><cp:coreProperties "
                           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
        for (const auto& [element, text] : m_Core)
            core += "<" + element + ">" + XmlEscape(text) + "</" + element + ">";
        core += "</cp:coreProperties>";
        parts.emplace_back(Normalize(m_CoreName), core);
    }

    // Raw parts are copied in after all generated parts, so the override pass below applies to
    // them too.
    for (const auto& raw : m_Raw)
        parts.push_back(raw);
    // An override replaces the text of every part with that name, generated or raw, and the part
    // keeps its position in the list.
    for (auto& part : parts) {
        auto found = m_Overrides.find(part.first);
        if (found != m_Overrides.end())
            part.second = found->second;
    }
    // Overrides of parts the builder does not generate add them.
    for (const auto& [name, text] : m_Overrides) {
        bool present = false;
        for (const auto& part : parts)
            present = present || part.first == name;
        if (!present)
            parts.emplace_back(name, text);
    }
    return parts;
}

std::string XpsBuilder::bytes() const
{
    ZipWriter zip;
    for (const auto& [name, text] : Parts()) {
        auto found = m_Options.find(name);
        // Options are matched on the exact normalised part name, and parts without an entry use
        // the defaults, so DefaultOptions().omit leaves out every part that has no options of its
        // own.
        const PartOptions& options = found == m_Options.end() ? m_DefaultOptions : found->second;
        if (options.omit)
            continue;
        // Encoding happens after the overrides, so an override's text is encoded as well.
        std::string data = Encode(text, options.encoding);
        // Drops the leading slash: "/_rels/.rels" becomes the ZIP item "_rels/.rels".
        std::string item = name.substr(1);
        // Zero or one piece gives a plain item; two or more ask ZipWriter for an interleaved item
        // of that many pieces.
        if (options.pieces >= 2)
            zip.AddInterleaved(item, data, options.pieces, options.method);
        else
            zip.Add(item, data, options.method);
    }
    return zip.Build();
}

void XpsBuilder::writeTo(const std::filesystem::path& path) const
{
    // The whole archive is built before the file is opened, so a throw while building leaves any
    // existing file untouched.
    std::string data = bytes();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    size_t written = std::fwrite(data.data(), 1, data.size(), file);
    // The file is closed even after a short write. The result of fclose counts too, because
    // buffered data is flushed there.
    bool closed = std::fclose(file) == 0;
    if (written != data.size() || !closed)
        throw std::runtime_error("cannot write " + path.string());
}

std::string XpsBuilder::Encode(const std::string& utf8, Encoding encoding)
{
    // UTF-8 input is returned unchanged, without a byte-order mark.
    if (encoding == Encoding::UTF8)
        return utf8;
    std::string out;
    bool little = encoding == Encoding::UTF16LE;
    // Writes one 16-bit unit in the chosen byte order.
    auto unit = [&](uint32_t value) {
        char hi = static_cast<char>((value >> 8) & 0xFF);
        char lo = static_cast<char>(value & 0xFF);
        if (little) {
            out += lo;
            out += hi;
        } else {
            out += hi;
            out += lo;
        }
    };
    // The byte-order mark comes first: FF FE for little-endian output, FE FF for big-endian
    // output.
    unit(0xFEFF);
    size_t i = 0;
    while (i < utf8.size()) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        uint32_t code = byte;
        size_t length = 1;
        // Each branch needs all of its continuation bytes present; a lead byte too close to the
        // end falls through to a shorter branch or is passed on as its own value.
        if (byte >= 0xF0 && i + 3 < utf8.size()) {
            code = ((byte & 0x07u) << 18) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(utf8[i + 3]) & 0x3Fu);
            length = 4;
        } else if (byte >= 0xE0 && i + 2 < utf8.size()) {
            code = ((byte & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            length = 3;
        } else if (byte >= 0xC0 && i + 1 < utf8.size()) {
            code = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        }
        i += length;
        // Values above U+FFFF become a surrogate pair: for U+1F600 the subtraction leaves 0xF600,
        // which gives the units D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

std::string XpsBuilder::XmlEscape(const std::string& text)
{
    std::string out;
    // Escapes &, <, > and the double quote; apostrophes stay as they are, since every attribute
    // this builder writes is double-quoted.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

XpsBuilder XpsBuilder::SampleTwoDocuments(Flavor flavor)
{
    // Builds the fixture described in the header: one page with PageContent sizes and one with
    // FixedPage sizes, link targets on every page, and "../Resources/photo.png" required by both
    // pages of the first document.
    XpsBuilder builder(flavor);
    Document& first = builder.AddDocument();
    Page& cover = builder.AddPage(first, "<Path Data=\"M 0,0 L 100,0 100,100 Z\" Fill=\"#FF0000\"/>");
    cover.contentWidth = "816";
    cover.contentHeight = "1056";
    cover.linkTargets = {"Cover", "Intro"};
    // Empty types become the flavour's required-resource type; the second page also uses an
    // absolute target.
    cover.relationships = {{"../Resources/photo.png", ""}, {"../Resources/Font.odttf", ""}};
    Page& second = builder.AddPage(first, "<Glyphs OriginX=\"10\" OriginY=\"20\" UnicodeString=\"Hello\"/>");
    second.width = "793.7";
    second.height = "1122.5";
    second.linkTargets = {"Chapter1"};
    second.relationships = {{"../Resources/photo.png", ""}, {"/Resources/logo.jpg", ""}};
    first.structure = true;
    first.outline = {{"1", "FixedDocument.fdoc#Cover", "Cover"}, {"2", "FixedDocument.fdoc#Intro", "Introduction"},
        {"2", "FixedDocument.fdoc#Chapter1", "Chapter 1"}};

    Document& next = builder.AddDocument();
    Page& appendix = builder.AddPage(next, "<Canvas><Path Data=\"M 0,0 L 5,5\" Stroke=\"#000000\"/></Canvas>");
    appendix.contentWidth = "1056";
    appendix.contentHeight = "816";
    appendix.width = "1056";
    appendix.height = "816";
    appendix.linkTargets = {"Appendix"};
    next.structure = true;
    // The second document's outline points into the first document's part and at a bare fragment,
    // so targets both outside and inside its own document are covered.
    next.outline = {{"1", "../1/FixedDocument.fdoc#Appendix", "Appendix"}, {"2", "#2", "Page 3"}};

    // Adding properties causes the core part and its R1 relationship to be written.
    builder.AddCoreProperty("dc:title", "Sample document");
    builder.AddCoreProperty("dc:creator", "Vellumax tests");
    builder.AddCoreProperty("cp:keywords", "xps, sample");
    builder.AddCoreProperty("dcterms:created", "2009-06-15T13:45:30Z");
    return builder;
}

XpsBuilder XpsBuilder::SampleOnePage(Flavor flavor)
{
    XpsBuilder builder(flavor);
    Document& document = builder.AddDocument();
    // The page keeps the default FixedPage size of 816 by 1056 and has no PageContent size.
    builder.AddPage(document, "<Path Data=\"M 0,0 L 1,1\"/>");
    return builder;
}

// Builds the resource canvases l0 to l<levels> as strings. l0 is one red triangle, and each higher
// level holds ten Paths filled with a VisualBrush of the level below, so the fill count grows
// tenfold per level before tiling. With levels 0 the outer Path uses l0 directly.
std::string VisualBrushFanOut(int levels, const std::string& pathData)
{
    std::string resources = "<Canvas x:Key=\"l0\"><Path Data=\"M0,0 L1,0 L1,1 Z\" Fill=\"#FF0000\"/></Canvas>";
    for (int level = 1; level <= levels; ++level) {
        resources += "<Canvas x:Key=\"l" + std::to_string(level) + "\">";
        // Level 1 brushes map the 10-unit viewbox onto a 1-unit viewport, and higher levels map it
        // onto 10 units.
        for (int i = 0; i < 10; ++i)
            resources += "<Path Data=\"M0,0 L10,0 L10,10 Z\"><Path.Fill><VisualBrush Visual=\"{StaticResource l" +
                std::to_string(level - 1) + "}\" Viewbox=\"0,0,10,10\" Viewport=\"" +
                (level == 1 ? "0,0,1,1" : "0,0,10,10") + "\" TileMode=\"FlipXY\"/></Path.Fill></Path>";
        resources += "</Canvas>";
    }
    // The outer Path tiles the top level in 100-unit cells over pathData, so the area of pathData
    // decides how many tiles are drawn.
    return "<Canvas><Canvas.Resources><ResourceDictionary>" + resources +
        "</ResourceDictionary></Canvas.Resources><Path Data=\"" + pathData +
        "\"><Path.Fill><VisualBrush Visual=\"{StaticResource l" + std::to_string(levels) +
        "}\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,100,100\" TileMode=\"Tile\"/></Path.Fill></Path></Canvas>";
}
