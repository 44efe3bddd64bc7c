#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <functional>
#include <optional>

#include "widgets/table_layout.h"
#include "widgets/text_labels.h"

// A counter tile: the label above the number, or above "—" while loading. A tile too narrow
// for its icon beside the texts (three in a row on a mobile width) leaves the icon out.
class PresenceCompteur : public QFrame {
    Q_OBJECT
public:
    // The narrowest tile that still shows its icon.
    static constexpr int kIconWidth = 180;

    PresenceCompteur(const QString& label, const QIcon& icon, const QColor& color, QWidget* parent = nullptr);
    // None: still loading.
    void setValue(std::optional<int> value);
    QString valueText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_badge;
    QLabel* m_value;
};

// What one row of the day's list shows, already formatted.
struct PresenceRowTexts {
    QString numero;
    QString nom;
    QString telephone;
    QString arrivee;
    QString depart;
    QString duree;
    bool manuel = false;
    bool surPlace = true;

    bool operator==(const PresenceRowTexts&) const = default;
};

// The day's list drawn as a table (table::TableDelegate): its columns and each presence's cells.
namespace presencerows {

inline constexpr int kRowHeight = 48;
inline const QString kMenuLabel = QStringLiteral("Actions");
inline const QString kManuel = QStringLiteral("Saisie manuelle");

// Wide: "#", the member, telephone, arrival, departure, duration, status and the menu, under a
// header. Narrow: the entry's two lines, the status and the menu, without header.
QList<table::ColumnSpec> columns(bool wide);
// The row of a presence: on narrow windows without the number, the telephone and the mark of a
// manual entry. The menu button opens onMenu, a tap elsewhere runs onTap.
table::TableRow row(
    const PresenceRowTexts& texts, bool wide, std::function<void()> onTap, std::function<void()> onMenu);
// The narrow entry's second line: "Arrivée " arrival " · Départ " departure " · " duration.
QString sousTitre(const PresenceRowTexts& texts);

} // namespace presencerows
