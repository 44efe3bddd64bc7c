#pragma once

#include <QWidget>

// Placeholder until the page is built; the hub already holds it.
class ProgrammePage : public QWidget {
    Q_OBJECT
public:
    explicit ProgrammePage(QWidget* parent = nullptr);
};
