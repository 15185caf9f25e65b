#pragma once

#include "core/NumberFieldRules.h"

#include <QComboBox>
#include <QLineEdit>

// Text fields and combo boxes that keep their text to their kind of number: the core's typing rule after
// each edit by the user (text set by the program is left alone) and its end rule when editing ends.
class ValidatedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ValidatedLineEdit(NumberFieldKind kind, QWidget* parent = nullptr);
    NumberFieldKind kind() const { return m_Kind; }

private:
    NumberFieldKind m_Kind;
};

class ValidatedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ValidatedComboBox(NumberFieldKind kind, QWidget* parent = nullptr);
    NumberFieldKind kind() const { return m_Kind; }

private:
    NumberFieldKind m_Kind;
};

// The resolution box: editable, with the usual resolutions 72, 96, 150, 200, 300 and 600 offered.
class ResolutionComboBox : public ValidatedComboBox {
    Q_OBJECT
public:
    explicit ResolutionComboBox(QWidget* parent = nullptr);
};

// Applies `rule` to the line edit's text and sets the result when it differs, keeping the cursor where it was
// (or at the end of a shorter text).
void ApplyNumberRule(QLineEdit* edit, NumberFieldKind kind, bool ended);
