#pragma once

// Text with its styling in one plain record, shared by everything that reads styled text (RTF, HTML, a PDF
// page's text) and everything that writes it (the PDF text printer, RTF, Office Open XML, OpenDocument). The
// text is UTF-8; a paragraph is a run list ending in a paragraph break, and a line break inside a paragraph
// is "\n" in a run's text.

#include <cstdint>
#include <string>
#include <vector>

struct TextStyle {
    std::string family; // font family; empty = the writer's default
    double size = 12; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    uint8_t red = 0, green = 0, blue = 0, alpha = 255; // straight (not premultiplied) colour

    bool operator==(const TextStyle&) const = default;
};

struct StyledRun {
    std::string text; // UTF-8
    TextStyle style;
};

enum class TextAlignment { Left, Center, Right, Justified };

struct StyledParagraph {
    std::vector<StyledRun> runs;
    TextAlignment alignment = TextAlignment::Left;
    // Points. The first line starts at leftIndent + firstLineIndent (which may be negative).
    double leftIndent = 0;
    double rightIndent = 0;
    double firstLineIndent = 0;
    double spaceBefore = 0;
    double spaceAfter = 0;
};

struct StyledText {
    std::vector<StyledParagraph> paragraphs;

    // The text alone: the paragraphs' runs joined, paragraphs separated by "\n".
    std::string PlainText() const
    {
        std::string text;
        for (size_t i = 0; i < paragraphs.size(); ++i) {
            if (i != 0)
                text += '\n';
            for (const StyledRun& run : paragraphs[i].runs)
                text += run.text;
        }
        return text;
    }
};
