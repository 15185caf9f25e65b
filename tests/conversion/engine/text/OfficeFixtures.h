/*
 * Builds each sample as a string in memory: MakeDocx and MakeOdt pack a caller's body with fixed
 * styles, numbering, manifest and relationship parts into a zip through ZipWriter, MakeWord2003Xml
 * wraps a body in one flat XML file holding its own lists and styles, and MakeWebArchive
 * base64-encodes HTML into a property list. The Sample functions pair each builder with its fixed
 * body, while tests can pass other bodies, mimetypes or extra parts to vary one thing. Bodies
 * refer to style names, list ids and relationship ids that only the matching builder defines.
 */
#pragma once

// Small word-processing documents written at test time, shared by the reader tests, the office solo program,
// the seed tool of the reader fuzz targets and the office benchmark. Each sample holds the same paragraphs, in
// this order (SampleParagraphs), with bold, italic, underline, strike, colour, a tab, a line break, a table, a
// numbered and a bulleted list, set through styles and directly.

#include "ZipWriter.h"

#include <string>
#include <vector>

namespace office_fixtures {

// The words of every paragraph of the samples, in order (each appears once in the document's text).
inline std::vector<std::string> SampleParagraphs()
{
    // Charlie and Delta are listed apart but share the second paragraph's markup in every sample,
    // split off by a tab and a line break; the .docx deleted run, the .odt footnote and the extra
    // word beside Juliet in the web archive are not listed.
    return {"Alpha heading", "Bravo plain", "Charlie", "Delta", "Echo cell", "Foxtrot cell", "Golf item", "Hotel item",
        "India bullet", "Juliet", "Kilo link"};
}

// Spliced into the root element of document.xml, styles.xml and numbering.xml, declaring the w and
// r prefixes their markup uses.
inline const char* kWordNamespaces = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The second paragraph's layout matches the ODT sample's P1 in OOXML units: left 720 twentieths of
// a point is 0.5 inch, hanging 360 is 0.25 inch, spacing 240 and 120 are 12 and 6 points, and size
// 28 half-points is 14 points.
inline std::string DocxBody()
{
    // Title and Emphasis resolve through DocxStyles, numId 1 and 2 through DocxNumbering and rId9
    // through the document relationships, so this body reads right only inside MakeDocx; xml:space
    // preserve keeps the spaces at run edges, and Juliet's b val 0 turns bold off explicitly.
    return "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Alpha heading</w:t></w:r></w:p>"
           "<w:p><w:pPr><w:jc w:val=\"center\"/><w:ind w:left=\"720\" w:hanging=\"360\"/>"
           "<w:spacing w:before=\"240\" w:after=\"120\"/></w:pPr>"
           "<w:r><w:t xml:space=\"preserve\">Bravo plain </w:t></w:r>"
           "<w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r>"
           "<w:r><w:t xml:space=\"preserve\"> and </w:t></w:r>"
           "<w:r><w:rPr><w:rStyle w:val=\"Emphasis\"/></w:rPr><w:t>italic</w:t></w:r>"
           "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
           "<w:r><w:rPr><w:rFonts w:ascii=\"DejaVu Sans Mono\"/><w:u w:val=\"single\"/><w:strike/>"
           "<w:color w:val=\"FF0000\"/><w:sz w:val=\"28\"/></w:rPr><w:t>red</w:t></w:r>"
           "<w:r><w:tab/><w:t>Charlie</w:t><w:br/><w:t>Delta</w:t></w:r></w:p>"
           "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol "
           "w:w=\"3000\"/></w:tblGrid><w:tr><w:tc><w:tcPr/><w:p><w:r><w:t>Echo cell</w:t>"
           "</w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Foxtrot cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
           "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
           "<w:r><w:t>Golf item</w:t></w:r></w:p>"
           "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
           "<w:r><w:t>Hotel item</w:t></w:r></w:p>"
           "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr>"
           "<w:r><w:t>India bullet</w:t></w:r></w:p>"
           "<w:p><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>Juliet</w:t></w:r>"
           "<w:del><w:r><w:delText>deleted</w:delText></w:r></w:del>"
           "<w:hyperlink r:id=\"rId9\"><w:r><w:t xml:space=\"preserve\"> Kilo link</w:t></w:r></w:hyperlink></w:p>";
}

// Size 24 half-points, 12 points, is the document default; Title inherits DejaVu Serif from Normal
// and adds bold at 40 half-points, 20 points, and Emphasis is a character style that adds only
// italic.
inline std::string DocxStyles()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:styles ") + kWordNamespaces +
        "><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:rPr>"
        "<w:rFonts w:ascii=\"DejaVu Serif\" w:hAnsi=\"DejaVu Serif\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:basedOn w:val=\"Normal\"/><w:rPr><w:b/>"
        "<w:sz w:val=\"40\"/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Emphasis\"><w:rPr><w:i/></w:rPr></w:style></w:styles>";
}

// numId 1 points to list 0, lower-case roman from 1 with level text %1), so the first item reads
// i); numId 2 points to the bullet list, whose level text is given as raw UTF-8 bytes.
inline std::string DocxNumbering()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:numbering ") + kWordNamespaces +
        "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
        "<w:numFmt w:val=\"lowerRoman\"/><w:lvlText w:val=\"%1)\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
        "<w:lvlText w:val=\"\xEF\x82\xB7\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
}

// A .docx (or .dotx with `contentType` of the template) around the given body markup.
inline std::string MakeDocx(const std::string& body,
    const std::string& contentType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")
{
    ZipWriter zip;
    // The one Override gives document.xml the passed contentType, so a template type makes a
    // template package; styles.xml and numbering.xml fall under the generic xml Default.
    zip.Add("[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"" +
            contentType + "\"/></Types>");
    zip.Add("_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>");
    // rId1 and rId2 link styles and numbering; rId9 is the external target DocxBody's hyperlink
    // names, and a body using any other id finds no target here.
    zip.Add("word/_rels/document.xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
        "Target=\"numbering.xml\"/>"
        "<Relationship Id=\"rId9\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
        "Target=\"https://example.invalid/\" TargetMode=\"External\"/></Relationships>");
    // An empty sectPr always closes the body after the caller's markup.
    zip.Add("word/document.xml",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document ") + kWordNamespaces +
            "><w:body>" + body + "<w:sectPr/></w:body></w:document>");
    zip.Add("word/styles.xml", DocxStyles());
    zip.Add("word/numbering.xml", DocxNumbering());
    return zip.Build();
}

inline std::string SampleDocx()
{
    return MakeDocx(DocxBody());
}

// Used on the root of both content.xml and styles.xml; besides the namespaces it carries
// office:version 1.3, matching the manifest's version.
inline const char* kOdfNamespaces = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                                    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                                    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                                    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                                    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                                    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
                                    "xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\" "
                                    "xmlns:ooo=\"http://openoffice.org/2004/office\" office:version=\"1.3\"";

// Placed in content.xml by MakeOdt: P1 mirrors the .docx second paragraph, T1 and T4 turn bold on
// and off, T3 sets the Mono face, 14 points, underline, strike and red, and L1 and L2 are the
// roman-numbered and bulleted lists. T2 adds blue to the italic it inherits from Emphasis, a
// colour the .docx sample lacks.
inline std::string OdtAutomaticStyles()
{
    return "<office:automatic-styles>"
           "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
           "<style:paragraph-properties fo:text-align=\"center\" fo:margin-left=\"0.5in\" fo:text-indent=\"-0.25in\" "
           "fo:margin-top=\"12pt\" fo:margin-bottom=\"6pt\"/></style:style>"
           "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/>"
           "</style:style>"
           "<style:style style:name=\"T2\" style:family=\"text\" style:parent-style-name=\"Emphasis\">"
           "<style:text-properties fo:color=\"#0000ff\"/></style:style>"
           "<style:style style:name=\"T3\" style:family=\"text\"><style:text-properties "
           "style:font-name=\"Mono\" fo:font-size=\"14pt\" style:text-underline-style=\"solid\" "
           "style:text-line-through-style=\"solid\" fo:color=\"#ff0000\"/></style:style>"
           "<style:style style:name=\"T4\" style:family=\"text\"><style:text-properties fo:font-weight=\"normal\"/>"
           "</style:style>"
           "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"i\" "
           "style:num-suffix=\")\"/></text:list-style>"
           "<text:list-style style:name=\"L2\"><text:list-level-style-bullet text:level=\"1\" "
           "text:bullet-char=\"\xE2\x80\xA2\"/></text:list-style>"
           "</office:automatic-styles>";
}

// The sequence declarations hold no text; the newline and repeated spaces in Bravo's paragraph are
// white space that ODF collapses, and text:s is one kept space before the link. Juliet's footnote,
// citation 1 and text note, sits inside that paragraph.
inline std::string OdtBody()
{
    return "<text:sequence-decls><text:sequence-decl text:display-outline-level=\"0\" text:name=\"Figure\"/>"
           "</text:sequence-decls>"
           "<text:h text:style-name=\"Heading\" text:outline-level=\"1\">Alpha heading</text:h>"
           "<text:p text:style-name=\"P1\">\n   Bravo   plain <text:span text:style-name=\"T1\">bold</text:span> and "
           "<text:span text:style-name=\"T2\">italic</text:span> <text:span text:style-name=\"T3\">red</text:span>"
           "<text:tab/>Charlie<text:line-break/>Delta</text:p>"
           "<table:table table:name=\"T\"><table:table-column "
           "table:number-columns-repeated=\"2\"/><table:table-row><table:table-cell>"
           "<text:p>Echo cell</text:p></table:table-cell><table:table-cell><text:p>Foxtrot cell</text:p>"
           "</table:table-cell></table:table-row></table:table>"
           "<text:list text:style-name=\"L1\"><text:list-item><text:p>Golf item</text:p></text:list-item>"
           "<text:list-item><text:p>Hotel item</text:p></text:list-item></text:list>"
           "<text:list text:style-name=\"L2\"><text:list-item><text:p>India bullet</text:p></text:list-item>"
           "</text:list>"
           "<text:p><text:span text:style-name=\"T4\">Juliet</text:span><text:note text:note-class=\"footnote\">"
           "<text:note-citation>1</text:note-citation><text:note-body><text:p>note</text:p></text:note-body>"
           "</text:note><text:s/><text:a xlink:href=\"https://example.invalid/\">Kilo link</text:a></text:p>";
}

// style:font-name refers to a face declared here by name, so Serif face and Mono resolve to DejaVu
// Serif and DejaVu Sans Mono; Heading is 166% of the 12 point default, about 19.9 points, and
// bold.
inline std::string OdtStyles()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles ") + kOdfNamespaces +
        "><office:font-face-decls><style:font-face style:name=\"Serif face\" svg:font-family=\"'DejaVu Serif'\"/>"
        "<style:font-face style:name=\"Mono\" svg:font-family=\"'DejaVu Sans Mono'\"/></office:font-face-decls>"
        "<office:styles><style:default-style style:family=\"paragraph\"><style:text-properties "
        "fo:font-size=\"12pt\"/></style:default-style>"
        "<style:style style:name=\"Standard\" style:family=\"paragraph\"><style:text-properties "
        "style:font-name=\"Serif face\"/></style:style>"
        "<style:style style:name=\"Heading\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
        "<style:text-properties fo:font-size=\"166%\" fo:font-weight=\"bold\"/></style:style>"
        "<style:style style:name=\"Emphasis\" style:family=\"text\"><style:text-properties fo:font-style=\"italic\"/>"
        "</style:style></office:styles></office:document-styles>";
}

// An .odt (or another OpenDocument text of `mimetype`) with the given body markup and optional extra markup
// before the body (office:scripts, say) and extra parts.
inline std::string MakeOdt(const std::string& body,
    const std::string& mimetype = "application/vnd.oasis.opendocument.text", const std::string& beforeBody = "",
    const std::vector<std::pair<std::string, std::string>>& extraParts = {}, const std::string& extraManifest = "")
{
    ZipWriter zip;
    // mimetype goes in first, with a 0 where every other part takes the default, as ODF expects
    // its mimetype entry first and stored uncompressed.
    zip.Add("mimetype", mimetype, 0);
    // The manifest lists the root with `mimetype`, content.xml and styles.xml; parts from
    // extraParts appear in it only through extraManifest, which is appended unchanged.
    zip.Add("META-INF/manifest.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
            mimetype +
            "\"/>"
            "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
            "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>" +
            extraManifest + "</manifest:manifest>");
    // beforeBody lands between the root start tag and the automatic styles, ahead of office:body.
    zip.Add("content.xml",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content ") + kOdfNamespaces + ">" +
            beforeBody + OdtAutomaticStyles() + "<office:body><office:text>" + body +
            "</office:text></office:body></office:document-content>");
    zip.Add("styles.xml", OdtStyles());
    // Extra parts follow styles.xml in the given order.
    for (const auto& [name, bytes] : extraParts)
        zip.Add(name, bytes);
    return zip.Build();
}

inline std::string SampleOdt()
{
    return MakeOdt(OdtBody());
}

// The Word 2003 counterpart of DocxBody: the hanging indent is a first-line of -360, the font is a
// wx:font hint, lists use listPr with ilfo, the bullet item carries its marker as a wx:t hint in
// raw bytes, and the link is a w:hlink with its target inline. It has no deleted run, and all of
// it sits in one wx:sect.
inline std::string Word2003Body()
{
    return "<wx:sect><w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Alpha heading</w:t></w:r></w:p>"
           "<w:p><w:pPr><w:jc w:val=\"center\"/><w:ind w:left=\"720\" w:first-line=\"-360\"/>"
           "<w:spacing w:before=\"240\" w:after=\"120\"/></w:pPr>"
           "<w:r><w:t>Bravo plain </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r>"
           "<w:r><w:t> and </w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"Emphasis\"/></w:rPr><w:t>italic</w:t></w:r>"
           "<w:r><w:t> </w:t></w:r>"
           "<w:r><w:rPr><wx:font wx:val=\"DejaVu Sans Mono\"/><w:u w:val=\"single\"/><w:strike w:val=\"on\"/>"
           "<w:color w:val=\"FF0000\"/><w:sz w:val=\"28\"/></w:rPr><w:t>red</w:t></w:r>"
           "<w:r><w:tab/><w:t>Charlie</w:t><w:br/><w:t>Delta</w:t></w:r></w:p>"
           "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Echo cell</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Foxtrot cell</w:t>"
           "</w:r></w:p></w:tc></w:tr></w:tbl>"
           "<w:p><w:pPr><w:listPr><w:ilvl w:val=\"0\"/><w:ilfo w:val=\"1\"/></w:listPr></w:pPr>"
           "<w:r><w:t>Golf item</w:t></w:r></w:p>"
           "<w:p><w:pPr><w:listPr><w:ilvl w:val=\"0\"/><w:ilfo w:val=\"1\"/></w:listPr></w:pPr>"
           "<w:r><w:t>Hotel item</w:t></w:r></w:p>"
           "<w:p><w:pPr><w:listPr><w:ilvl w:val=\"0\"/><w:ilfo w:val=\"2\"/><wx:t wx:val=\"\xC2\xB7\"/></w:listPr>"
           "</w:pPr><w:r><w:t>India bullet</w:t></w:r></w:p>"
           "<w:p><w:r><w:rPr><w:b w:val=\"off\"/></w:rPr><w:t>Juliet</w:t></w:r>"
           "<w:hlink w:dest=\"https://example.invalid/\"><w:r><w:t> Kilo link</w:t></w:r></w:hlink></w:p></wx:sect>";
}

inline std::string MakeWord2003Xml(const std::string& body)
{
    // One XML file, no zip: list definitions and styles precede the body in the same document.
    // Only ilfo 1 has a w:list entry here, and Normal carries size 24 itself since there is no
    // defaults part.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<?mso-application progid=\"Word.Document\"?>\n"
           "<w:wordDocument xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\" "
           "xmlns:wx=\"http://schemas.microsoft.com/office/word/2003/auxHint\">"
           "<w:lists><w:listDef w:listDefId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:nfc w:val=\"2\"/>"
           "<w:lvlText w:val=\"%1)\"/></w:lvl></w:listDef><w:list w:ilfo=\"1\"><w:ilst w:val=\"0\"/></w:list></w:lists>"
           "<w:styles><w:style w:type=\"paragraph\" w:default=\"on\" w:styleId=\"Normal\"><w:rPr>"
           "<wx:font wx:val=\"DejaVu Serif\"/><w:sz w:val=\"24\"/></w:rPr></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:basedOn w:val=\"Normal\"/><w:rPr><w:b/>"
           "<w:sz w:val=\"40\"/></w:rPr></w:style>"
           "<w:style w:type=\"character\" w:styleId=\"Emphasis\"><w:rPr><w:i/></w:rPr></w:style></w:styles>"
           "<w:body>" +
        body + "<w:sectPr/></w:body></w:wordDocument>";
}

inline std::string SampleWord2003Xml()
{
    return MakeWord2003Xml(Word2003Body());
}

// Padded base64: each group of up to three bytes becomes a 24-bit number read as four 6-bit
// indices, and a missing second or third byte is written as '='. Worked: "Ma" gives 0x4D6100,
// indices 19, 22, 4 and a pad, so TWE=. Empty input gives an empty string.
inline std::string Base64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Each byte is cast to uint8_t first so that a char of 0x80 or above is not sign-extended
        // into the high bits of n.
        const uint32_t b0 = static_cast<uint8_t>(bytes[i]);
        const uint32_t b1 = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
        const uint32_t b2 = i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0;
        const uint32_t n = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// A web archive (XML property list) whose main resource is `data` with the given encoding name and MIME type.
inline std::string MakeWebArchive(const std::string& data, const std::string& encoding = "UTF-8",
    const std::string& mime = "text/html", bool withMainResource = true)
{
    // The main resource's keys: its data in base64, an empty frame name, the MIME type, the
    // encoding name and a fixed file URL.
    std::string main = "<key>WebResourceData</key><data>" + Base64(data) +
        "</data><key>WebResourceFrameName</key><string></string><key>WebResourceMIMEType</key><string>" + mime +
        "</string><key>WebResourceTextEncodingName</key><string>" + encoding +
        "</string><key>WebResourceURL</key><string>file:///sample.html</string>";
    // With withMainResource false the WebMainResource key is left out entirely and only the one
    // subresource remains, whose URL is the image the sample HTML loads.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>" +
        std::string(withMainResource ? "<key>WebMainResource</key><dict>" + main + "</dict>" : "") +
        "<key>WebSubresources</key><array><dict><key>WebResourceURL</key><string>https://example.invalid/a.png"
        "</string><key>WebResourceData</key><data>AAAA</data></dict></array></dict></plist>";
}

// The sample's HTML, in Windows-1252 (its "caf\xE9" among the words) though its <meta> says UTF-8: the archive's
// encoding name decides.
inline std::string SampleWebArchiveHtml()
{
    // Besides the listed words, the HTML carries a centred paragraph, underline and strike around
    // the red mono text, a literal tab, a roman ordered list and an image whose URL is the
    // archive's subresource.
    return "<html><head><meta charset=\"utf-8\"><title>t</title></head><body style=\"font-family:'DejaVu Serif'\">"
           "<h1>Alpha heading</h1><p align=\"center\">Bravo plain <b>bold</b> and <i>italic</i> "
           "<u><s><font color=\"#ff0000\" face=\"DejaVu Sans Mono\">red</font></s></u>\tCharlie<br>Delta</p>"
           "<table><tr><td>Echo cell</td><td>Foxtrot cell</td></tr></table><ol type=\"i\"><li>Golf item</li>"
           "<li>Hotel item</li></ol><ul><li>India bullet</li></ul><p>Juliet caf\xE9 <a "
           "href=\"https://example.invalid/\">"
           "Kilo link</a></p><img src=\"https://example.invalid/a.png\"></body></html>";
}

inline std::string SampleWebArchive()
{
    return MakeWebArchive(SampleWebArchiveHtml(), "windows-1252");
}

// `inner` inside `depth` pairs of `open` and `close`.
inline std::string Nested(const std::string& open, const std::string& close, int depth, const std::string& inner)
{
    // Worked: open <b>, close </b>, depth 2 and inner x give <b><b>x</b></b>; a depth of 0 or
    // below returns inner alone, and the result grows by depth times the two tag lengths.
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += close;
    return out;
}

} // namespace office_fixtures
