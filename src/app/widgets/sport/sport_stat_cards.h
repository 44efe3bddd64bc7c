#pragma once

#include <QList>
#include <QWidget>

#include "services/sport_stats_service.h"

// The key figures side by side, of equal width: each its title in small grey text over its value
// in bold; a red active colour shows the value in red with a light red border. Cards whose
// title holds "GNF" are left out without the right to see figures.
class SportStatCards : public QWidget {
    Q_OBJECT
public:
    SportStatCards(const QList<SportStatCarte>& cartes, bool voirChiffres, QWidget* parent = nullptr);
    // The cards left to show.
    static QList<SportStatCarte> shown(const QList<SportStatCarte>& cartes, bool voirChiffres);
};
