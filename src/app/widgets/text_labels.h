#pragma once

#include <QLabel>

// Plain text (never rich text) with the given style sheet.
QLabel* plainLabel(const QString& text, const QString& styleSheet, QWidget* parent = nullptr);

// One line of plain text that is cut with an ellipsis instead of widening its column; while it
// is cut, hovering it shows the whole text (unless the label was given a tooltip of its own).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QString fullText() const { return text(); }
    // Whether the text is cut at the label's present width.
    bool elided() const;
    QSize minimumSizeHint() const override { return { 0, QLabel::minimumSizeHint().height() }; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// One line of plain text that is never cut: when it does not fit, it is drawn in a smaller font
// until it does (an amount cut short reads as another amount). Its height stays that of the
// label's own font, so a row of them keeps its height.
class FittingLabel : public QLabel {
    Q_OBJECT
public:
    explicit FittingLabel(const QString& text, QWidget* parent = nullptr);
    // The font the text is drawn in at the label's present width.
    QFont fittedFont() const;
    QSize minimumSizeHint() const override { return { 0, QLabel::minimumSizeHint().height() }; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
