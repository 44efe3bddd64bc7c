#pragma once

#include <QWidget>

#include "models/boutique.h"

// Placeholder until the page is built; the hub already holds it.
class UtilisateurPage : public QWidget {
    Q_OBJECT
public:
    explicit UtilisateurPage(Boutique boutique, QWidget* parent = nullptr);
    const Boutique& boutique() const { return m_boutique; }

private:
    Boutique m_boutique;
};
