/*
 * Checks the number fields against the core's NumberFieldTyping rule. Each row types keys into a
 * fresh field, then compares the text both with the row's expectation and with the core rule
 * applied to that text. It then presses Return and compares the text with the end result.
 * Resolution rows use a ResolutionComboBox whose edit text is cleared first; the other rows use a
 * ValidatedLineEdit of the row's kind. A last check shows that setText is not filtered.
 */
#include "qt/ValidatedFields.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Typing into each kind of field gives what the core's rules give; the end rule runs when editing ends.
TEST(ValidatedFields, TypingAndEndingFollowTheCoreRules)
{
    struct Row {
        NumberFieldKind kind;
        const char* typed;
        const char* whileTyping;
        const char* atEnd;
    };
    // For example, "0" in a page count field stays "0" while typing and becomes "1" once Return
    // ends editing.
    const Row rows[] = {
        {NumberFieldKind::ResolutionComboBox, "0", "0", "1"},
        {NumberFieldKind::ResolutionComboBox, "0x", "1", "1"},
        {NumberFieldKind::ResolutionComboBox, "12a", "12", "12"},
        {NumberFieldKind::ResolutionComboBox, "300", "300", "300"},
        {NumberFieldKind::PageCountNumberField, "0", "0", "1"},
        {NumberFieldKind::WholeNumberField, "7q", "7", "7"},
        {NumberFieldKind::WholeNumberField, "-", "0", "0"},
        {NumberFieldKind::FileSizeNumberField, "0.2k", "0.5", "0.5"},
    };
    QWidget window;
    window.show();
    for (const Row& row : rows) {
        // The unique_ptr deletes each field at the end of its iteration, although the window is
        // its parent.
        std::unique_ptr<QWidget> field;
        QLineEdit* edit = nullptr;
        if (row.kind == NumberFieldKind::ResolutionComboBox) {
            auto* combo = new ResolutionComboBox(&window);
            EXPECT_EQ(combo->count(), 6);
            EXPECT_EQ(combo->itemText(0), "72");
            EXPECT_EQ(combo->itemText(5), "600");
            // Cleared so that typing starts from empty text rather than from a listed item.
            combo->setEditText(QString());
            edit = combo->lineEdit();
            field.reset(combo);
        } else {
            auto* line = new ValidatedLineEdit(row.kind, &window);
            edit = line;
            field.reset(line);
        }
        field->show();
        edit->setFocus();
        QTest::keyClicks(edit, row.typed);
        EXPECT_EQ(edit->text().toStdString(), row.whileTyping) << row.typed;
        // The typed result must already satisfy the core rule: applying the rule to it again
        // changes nothing.
        EXPECT_EQ(edit->text().toStdString(), NumberFieldTyping(row.kind, edit->text().toStdString()));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text().toStdString(), row.atEnd) << row.typed;
    }
    // Text set by the program is left alone.
    ValidatedLineEdit line(NumberFieldKind::PageCountNumberField, &window);
    // "0x" stays as set, since only typing and the end of editing run the rules.
    line.setText("0x");
    EXPECT_EQ(line.text(), "0x");
}

} // namespace
