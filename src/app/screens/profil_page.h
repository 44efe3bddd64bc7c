#pragma once

#include <QWidget>

// Placeholder until the page is built; the hub already holds it.
class ProfilPage : public QWidget {
    Q_OBJECT
public:
    explicit ProfilPage(QWidget* parent = nullptr);
};
