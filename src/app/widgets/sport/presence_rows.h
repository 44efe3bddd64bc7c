#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <optional>

#include "widgets/text_labels.h"

class QToolButton;

// The small rounded status label of a presence: "Sur place" in green while there is no
// departure, else "Parti" in blue-grey, on the same colour at 12 % opacity (drawn by the list's
// style sheet).
class PresenceStatutBadge : public QLabel {
    Q_OBJECT
public:
    explicit PresenceStatutBadge(bool surPlace, QWidget* parent = nullptr);
};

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

// One presence of the list: a table row on wide windows, a two-line entry on narrow ones. A tap
// outside the menu button reports tapped().
class PresenceRow : public QFrame {
    Q_OBJECT
public:
    PresenceRow(const PresenceRowTexts& texts, bool wide, QWidget* parent = nullptr);
    // The look of the rows, dividers and badges, set once on the widget that holds them.
    static QString listStyleSheet();
    // The table's header band, with the same columns as a wide row.
    static QWidget* header(QWidget* parent = nullptr);

    QToolButton* menuButton() const { return m_menu; }
    const PresenceRowTexts& texts() const { return m_texts; }
    void setDuree(const QString& duree);
    void setNumero(const QString& numero);

Q_SIGNALS:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildWide();
    void buildNarrow();
    QString sousTitre() const;

    PresenceRowTexts m_texts;
    QToolButton* m_menu;
    ElidedLabel* m_numero = nullptr;
    ElidedLabel* m_duree = nullptr;
    ElidedLabel* m_subtitle = nullptr;
};
