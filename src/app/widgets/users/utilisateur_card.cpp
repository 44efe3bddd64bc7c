/*
 * Builds a card for one account. The border shows whether the card is selected, and the card holds
 * an avatar, the name, role and status badges, the telephone, and the edit and delete icons when
 * mayManage is set. Only the id, the selected flag and the tap handler are kept. The rest of the
 * account is copied into labels once, so a changed account needs a new card. A left-button release
 * over the card runs onTap.
 */
#include "widgets/users/utilisateur_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "theme.h"
#include "utils/form_builder.h"
#include "widgets/text_labels.h"
#include "widgets/users/utilisateur_texts.h"

UtilisateurCard::UtilisateurCard(
    const Utilisateur& utilisateur, bool selected, bool mayManage, Handlers handlers, QWidget* parent) :
    QFrame(parent), m_id(utilisateur.id), m_selected(selected), m_onTap(std::move(handlers.onTap))
{
    setObjectName(QStringLiteral("utilisateurCard"));
    setCursor(Qt::PointingHandCursor);
    // A selected card gets a 2 px border in the primary colour, and any other card a 1 px light
    // grey one. The #utilisateurCard selector keeps the child labels from taking the border.
    setStyleSheet(QStringLiteral("#utilisateurCard { background: white; border: %1px solid %2; border-radius: 12px; }")
                      .arg(selected ? 2 : 1)
                      .arg(selected ? QColor::fromRgba(theme::kPrimary).name() : QStringLiteral("#e0e4ec")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 10);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(utilisateurtexts::avatar(utilisateur.nom, 40, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = plainLabel(utilisateurtexts::orDash(utilisateur.nom),
        QStringLiteral("font-size: 15px; font-weight: bold; color: #111827;"), this);
    name->setObjectName(QStringLiteral("cardName"));
    texts->addWidget(name);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(utilisateurtexts::roleBadge(utilisateur.role, this));
    badges->addWidget(utilisateurtexts::statusBadge(utilisateur.status, this));
    badges->addStretch();
    texts->addLayout(badges);
    auto* telephone = plainLabel(
        utilisateurtexts::orDash(utilisateur.telephone), QStringLiteral("font-size: 13px; color: #4b5563;"), this);
    telephone->setObjectName(QStringLiteral("cardTelephone"));
    texts->addWidget(telephone);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    if (mayManage) {
        // The edit and delete handlers are moved out of handlers here. The tap handler was already
        // moved in the initializer, so each handler has exactly one owner.
        layout->addWidget(MakeForm::actionsIcons(UserAction::gererLesUtilisateurs,
            QStringLiteral("Voulez-vous supprimer cet utilisateur"), UserAction::gererLesUtilisateurs,
            std::move(handlers.onDelete), std::move(handlers.onEdit), 22, this));
    }
}

void UtilisateurCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class runs first. The tap fires only when the release lands inside rect(), so a
    // press dragged off the card does not tap it.
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}
