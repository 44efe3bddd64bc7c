/*
 * Builds the parts of the presence list. PresenceCompteur is a counter card with a tinted icon
 * badge and a value that shows a dash until it is set. The presencerows functions describe the
 * table's columns and turn one presence's texts into a row. The wide layout gives each text its
 * own column; the narrow one folds the name, times and duration into a title and a subtitle.
 * columns(wide) and row(…, wide) must therefore get the same flag so the cell counts match: 3
 * narrow, 8 wide.
 */
#include "widgets/sport/presence_rows.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/icons.h"

namespace {

constexpr QRgb kSurPlace = 0xFF4CAF50;
constexpr QRgb kParti = 0xFF607D8B;
constexpr int kNumberWidth = 40;
constexpr int kStatusWidth = 110;
constexpr int kMenuWidth = 48;
// The narrow entry's status: wide enough for the "Sur place" pill.
constexpr int kEntryStatusWidth = 96;
const QColor kGrey(0x61, 0x61, 0x61);

// Builds a CSS rgba() colour from a QColor's channels and an opacity from 0 to 1, used for the
// tinted border and badge.
QString rgba(const QColor& color, double opacity)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

} // namespace

PresenceCompteur::PresenceCompteur(const QString& label, const QIcon& icon, const QColor& color, QWidget* parent) :
    QFrame(parent), m_badge(new QLabel(this)), m_value(new FittingLabel(QStringLiteral("—"), this))
{
    setObjectName(QStringLiteral("compteur"));
    setStyleSheet(QStringLiteral("QFrame#compteur { background: white; border: 1px solid %1; border-radius: 12px; }")
                      .arg(rgba(color, 0.35)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_badge->setObjectName(QStringLiteral("compteurIcon"));
    m_badge->setPixmap(icon.pixmap(24, 24));
    m_badge->setFixedSize(44, 44);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 22px;").arg(rgba(color, 0.12)));
    layout->addWidget(m_badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new ElidedLabel(label, this);
    title->setObjectName(QStringLiteral("compteurLabel"));
    title->setStyleSheet(QStringLiteral("color: #616161; font-size: 13px;"));
    m_value->setObjectName(QStringLiteral("compteurValue"));
    m_value->setStyleSheet(QStringLiteral("color: %1; font-size: 24px; font-weight: bold;").arg(color.name()));
    texts->addWidget(title);
    texts->addWidget(m_value);
    layout->addLayout(texts, 1);
}

void PresenceCompteur::setValue(std::optional<int> value)
{
    // No value brings back the dash the counter starts with.
    m_value->setText(value ? QString::number(*value) : QStringLiteral("—"));
}

QString PresenceCompteur::valueText() const
{
    return m_value->text();
}

void PresenceCompteur::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Below kIconWidth the badge is hidden, leaving its width to the label and the value.
    m_badge->setVisible(width() >= kIconWidth);
}

namespace presencerows {

QList<table::ColumnSpec> columns(bool wide)
{
    if (!wide)
        return { { QString(), 1 }, { QString(), 0, Qt::AlignLeft, kEntryStatusWidth },
            { QString(), 0, Qt::AlignHCenter, kMenuWidth } };
    // "#" 40 px, the five texts 3 : 2 : 1 : 1 : 1 of the free width, status 110 px, menu 48 px.
    return {
        { QStringLiteral("#"), 0, Qt::AlignLeft, kNumberWidth },
        { QStringLiteral("MEMBRE"), 3 },
        { QStringLiteral("TÉLÉPHONE"), 2 },
        { QStringLiteral("ARRIVÉE"), 1 },
        { QStringLiteral("DÉPART"), 1 },
        { QStringLiteral("DURÉE"), 1 },
        { QStringLiteral("STATUT"), 0, Qt::AlignLeft, kStatusWidth },
        { QString(), 0, Qt::AlignHCenter, kMenuWidth },
    };
}

table::TableRow row(const PresenceRowTexts& texts, bool wide, std::function<void()> onTap, std::function<void()> onMenu)
{
    table::TableRow row;
    if (wide) {
        row.cells.append(table::Cell { texts.numero, 13, QFont::Normal, QColor::fromRgba(theme::kTextMuted) });
        table::Cell nom { texts.nom, 13, QFont::DemiBold };
        // Manual presences get a note mark on the name cell, and only the wide layout shows it.
        if (texts.manuel)
            nom.mark = table::Mark { icons::note, kManuel };
        row.cells.append(nom);
        for (const QString& text : { texts.telephone, texts.arrivee, texts.depart, texts.duree })
            row.cells.append(table::Cell { text });
    } else {
        // The narrow row has one title/subtitle cell where the wide row has six text cells,
        // matching the narrow columns().
        row.cells.append(table::TitleSubtitle { texts.nom, sousTitre(texts) });
    }
    // The badge reads "Sur place" in green while the member is present, and "Parti" in grey
    // otherwise.
    row.cells.append(table::StatusBadge { texts.surPlace ? QStringLiteral("Sur place") : QStringLiteral("Parti"),
        texts.surPlace, QColor::fromRgba(texts.surPlace ? kSurPlace : kParti) });
    row.cells.append(table::Actions { { kMenuLabel, icons::moreVertical, kGrey, std::move(onMenu) } });
    row.onTap = std::move(onTap);
    return row;
}

QString sousTitre(const PresenceRowTexts& texts)
{
    // With arrivee "08:15", depart "09:40" and duree "1 h 25", this gives "Arrivée 08:15 · Départ
    // 09:40 · 1 h 25".
    return QStringLiteral("Arrivée ") + texts.arrivee + QStringLiteral(" · Départ ") + texts.depart
        + QStringLiteral(" · ") + texts.duree;
}

} // namespace presencerows
