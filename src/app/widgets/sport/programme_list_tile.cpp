/*
 * Builds one programme card: a tinted square with the dumbbell icon on the left, then a column of
 * three wrapped text lines with the action icons under them. The edit and delete handlers go to
 * those icons, built with the programme editing and deleting actions and a confirmation text for
 * deletion; the tap handler is kept and run from mouseReleaseEvent.
 */
#include "widgets/sport/programme_list_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "models/user_action.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "utils/hex_color.h"
#include "widgets/icons.h"
#include "widgets/table_layout.h"

namespace {
// Size of the edit and delete icons.
constexpr int kIconSize = 25;
} // namespace

ProgrammeListTile::ProgrammeListTile(
    const Programme& programme, Handler onTap, Handler onEdit, Handler onDelete, QWidget* parent) :
    QFrame(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("programmeListTile"));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("#programmeListTile { background: white; border-radius: 12px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);

    auto* icon = new QLabel(this);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(icons::dumbbell(QColor::fromRgba(theme::kPrimary), 24).pixmap(24, 24));
    // The square's background is the brand colour at 10%, written out as its rgba components for
    // the style sheet.
    const QColor tint = table::brandAt(0.10);
    icon->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4); border-radius: 8px;")
                            .arg(tint.red())
                            .arg(tint.green())
                            .arg(tint.blue())
                            .arg(tint.alpha()));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    // Each line: its object name, its label and the value after it.
    const struct {
        const char* name;
        QString label;
        QString value;
    } rows[] = {
        { "tileNom", QStringLiteral("Nom: "), programme.nom },
        { "tileType", QStringLiteral("Type: "), programme.type },
        { "tilePrix", QStringLiteral("Prix: "), prixTexte(programme) },
    };
    for (const auto& row : rows) {
        QLabel* line = cardHeaderTextField(row.label, row.value, Qt::black, 16, this);
        line->setObjectName(QLatin1String(row.name));
        line->setWordWrap(true);
        // A tap on a line is a tap on the card.
        line->setTextInteractionFlags(Qt::NoTextInteraction);
        lines->addWidget(line);
    }
    lines->addWidget(
        MakeForm::actionsIcons(UserAction::supprimerProgramme, QStringLiteral("Voulez-vous supprimer cette programme"),
            UserAction::ajouterModifierProgramme, std::move(onDelete), std::move(onEdit), kIconSize, this));
    layout->addLayout(lines, 1);
}

QString ProgrammeListTile::prixTexte(const Programme& programme)
{
    // A programme without a price has no amount to group: "0", as for any text that is no amount.
    return programme.prix ? moneyFormat(*programme.prix, QStringLiteral("GNF")) : QStringLiteral("0");
}

void ProgrammeListTile::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // Only a left-button release inside the card counts, so pressing and then moving off the card
    // cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}
