#pragma once

#include <QLabel>

// Plain text (never rich text) with the given style sheet.
QLabel* plainLabel(const QString& text, const QString& styleSheet, QWidget* parent = nullptr);

// Plain text on one line, cut with an ellipsis at whatever width the layout gives it; the whole
// text is the tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
