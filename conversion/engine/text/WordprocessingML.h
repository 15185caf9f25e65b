#pragma once

// The WordprocessingML body into StyledText, shared by the Office Open XML reader (word/document.xml with
// word/styles.xml and word/numbering.xml) and the Word 2003 XML reader (one file, w:wordDocument). Read:
// paragraphs (w:p) in document order, also inside tables (w:tbl, a cell's paragraphs one after another),
// content controls, inserted text, hyperlinks and text boxes; runs (w:r) with w:t, w:tab ("\t"), w:br and
// w:cr ("\n"), w:noBreakHyphen. Run properties: w:rFonts (ascii, else hAnsi, else cs; Word 2003's wx:font),
// w:sz (half-points), w:b, w:i, w:u (not "none"), w:strike, w:dstrike, w:color; paragraph properties: w:jc,
// w:ind (left/start, right/end, firstLine or Word 2003's first-line, hanging), w:spacing (before, after), in
// twentieths of a point. Styles: document defaults, the paragraph style chain (w:basedOn, the default
// paragraph style when none is named), the character style chain, then direct formatting. Lists: w:numPr
// through the numbering part (Word 2003: w:listPr through w:lists, or the number Word wrote there itself),
// the level's number or bullet written before the text with a tab. Deleted text, field instructions,
// drawings and section properties give no text.

#include "textprint/StyledText.h"

#include <string>

class XMLNode;

enum class WordDialect { OfficeOpenXml, Word2003 };

// `body` is the w:body element; `styles` the w:styles element, `numbering` the w:numbering element (Office
// Open XML) or the w:lists element (Word 2003); either may be null. False with the reason when the document is
// nested deeper than kMaxOfficeXmlDepth.
bool ReadWordprocessingBody(const XMLNode* body, const XMLNode* styles, const XMLNode* numbering, WordDialect dialect,
    StyledText* text, std::string* error);
