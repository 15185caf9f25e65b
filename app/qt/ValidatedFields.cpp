/*
 * Wires line edits and editable combo boxes to the core's number rules: each user edit runs the
 * typing rule and each end of editing the end rule, both through ApplyNumberRule, which rewrites
 * the text only when the rule changed it.
 */
#include "ValidatedFields.h"

#include <algorithm>

void ApplyNumberRule(QLineEdit* edit, NumberFieldKind kind, bool ended)
{
    // The rules take UTF-8 bytes, so the text is converted once and viewed without a further copy.
    const QByteArray utf8 = edit->text().toUtf8();
    const std::string_view text(utf8.constData(), static_cast<size_t>(utf8.size()));
    const std::string corrected = ended ? NumberFieldEnd(kind, text) : NumberFieldTyping(kind, text);
    // An unchanged text is left alone, so the cursor and undo history are not reset.
    if (corrected == text)
        return;
    const int cursor = edit->cursorPosition();
    edit->setText(QString::fromStdString(corrected));
    edit->setCursorPosition(std::min(cursor, static_cast<int>(edit->text().size())));
}

ValidatedLineEdit::ValidatedLineEdit(NumberFieldKind kind, QWidget* parent) : QLineEdit(parent), m_Kind(kind)
{
    connect(this, &QLineEdit::textEdited, this, [this] { ApplyNumberRule(this, m_Kind, false); });
    connect(this, &QLineEdit::editingFinished, this, [this] { ApplyNumberRule(this, m_Kind, true); });
}

ValidatedComboBox::ValidatedComboBox(NumberFieldKind kind, QWidget* parent) : QComboBox(parent), m_Kind(kind)
{
    setEditable(true);
    // NoInsert keeps typed values out of the offered items.
    setInsertPolicy(QComboBox::NoInsert);
    QLineEdit* edit = lineEdit();
    connect(edit, &QLineEdit::textEdited, this, [this, edit] { ApplyNumberRule(edit, m_Kind, false); });
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] { ApplyNumberRule(edit, m_Kind, true); });
}

ResolutionComboBox::ResolutionComboBox(QWidget* parent) : ValidatedComboBox(NumberFieldKind::ResolutionComboBox, parent)
{
    addItems({"72", "96", "150", "200", "300", "600"});
}
