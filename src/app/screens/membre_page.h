#pragma once

#include <QWidget>

// Placeholder until the page is built; the hub already holds it.
class MembrePage : public QWidget {
    Q_OBJECT
public:
    explicit MembrePage(QWidget* parent = nullptr);
};
