#pragma once

#include <QLabel>

// Plain text (never rich text) with the given style sheet.
QLabel* plainLabel(const QString& text, const QString& styleSheet, QWidget* parent = nullptr);
