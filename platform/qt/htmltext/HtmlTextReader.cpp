// The HTML reader of the text jobs over Qt's QTextDocument (see HtmlTextReading.h). Installed when the program
// starts: linking this object is what gives a program HTML text.
//
// QTextDocument parses without a QGuiApplication: nothing here lays text out or asks for a font engine (checked
// with Qt 6.4 with and without an application object, on the main thread and on others), so the reader works
// in plain command-line programs and on worker threads. The document's default font is fixed at 12 points so
// that relative sizes (headings, <font size>) resolve without a screen.

#include "HtmlTextReading.h"

#include <QByteArray>
#include <QFont>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// CSS pixels are 1/96 inch: three quarters of a point.
constexpr double kPointsPerPixel = 0.75;

// A document that loads nothing: no style sheet, image or other resource is ever read.
class ClosedTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

std::string Utf8Of(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

TextStyle StyleOf(const QTextCharFormat& format)
{
    TextStyle style;
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty())
        style.family = Utf8Of(families.front());
    const QFont font = format.font();
    if (font.pointSizeF() > 0)
        style.size = font.pointSizeF();
    else if (font.pixelSize() > 0)
        style.size = font.pixelSize() * kPointsPerPixel;
    style.bold = format.fontWeight() >= QFont::DemiBold;
    style.italic = format.fontItalic();
    style.underline = format.fontUnderline();
    style.strike = format.fontStrikeOut();
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
        const QColor color = format.foreground().color().toRgb();
        style.red = static_cast<uint8_t>(color.red());
        style.green = static_cast<uint8_t>(color.green());
        style.blue = static_cast<uint8_t>(color.blue());
        style.alpha = static_cast<uint8_t>(color.alpha());
    }
    return style;
}

double Points(double pixels)
{
    return std::isfinite(pixels) ? pixels * kPointsPerPixel : 0;
}

bool ReadWithQt(std::string_view html, StyledText* text, std::string* error)
{
    try {
        const QByteArray bytes(html.data(), static_cast<qsizetype>(html.size()));
        QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
        if (!decoder.isValid())
            decoder = QStringDecoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(bytes);

        ClosedTextDocument document;
        QFont base;
        base.setPointSizeF(12);
        document.setDefaultFont(base);
        document.setHtml(decoded);

        StyledText result;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            StyledParagraph paragraph;
            const QTextBlockFormat format = block.blockFormat();
            const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
            if (alignment & Qt::AlignHCenter)
                paragraph.alignment = TextAlignment::Center;
            else if (alignment & Qt::AlignRight)
                paragraph.alignment = TextAlignment::Right;
            else if (alignment & Qt::AlignJustify)
                paragraph.alignment = TextAlignment::Justified;
            paragraph.leftIndent = Points(format.leftMargin() + format.indent() * document.indentWidth());
            paragraph.rightIndent = Points(format.rightMargin());
            paragraph.firstLineIndent = Points(format.textIndent());
            paragraph.spaceBefore = Points(format.topMargin());
            paragraph.spaceAfter = Points(format.bottomMargin());
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                QString piece = fragment.text();
                piece.remove(QChar::ObjectReplacementCharacter); // images
                piece.replace(QChar::LineSeparator, QLatin1Char('\n')); // <br>
                if (piece.isEmpty())
                    continue;
                StyledRun run{Utf8Of(piece), StyleOf(fragment.charFormat())};
                if (!paragraph.runs.empty() && paragraph.runs.back().style == run.style)
                    paragraph.runs.back().text += run.text;
                else
                    paragraph.runs.push_back(std::move(run));
            }
            result.paragraphs.push_back(std::move(paragraph));
        }
        if (result.paragraphs.empty())
            result.paragraphs.emplace_back();
        *text = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the HTML";
        return false;
    }
}

// Installs the reader when the program starts.
[[maybe_unused]] const bool g_Installed = [] {
    InstallHtmlTextReader(ReadWithQt);
    return true;
}();

} // namespace
