/*
 * Fills the member sheet: a drag handle, then a scroll area holding a title, a dotted line, a slot
 * for the card panel and a slot for the subscriptions. setMembre rebuilds the title and panel,
 * while setAbonnements rebuilds the list separately and shows a spinner while the list is unknown.
 * Widgets of both slots are children of the scroll body, and items() reads them back from there.
 */
#include "widgets/sport/membre_detail.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/bottom_sheet.h"
#include "widgets/circular_progress.h"
#include "widgets/sport/abonnement_detail_item.h"
#include "widgets/sport/membre_carte_nfc_panel.h"
#include "widgets/text_labels.h"

namespace {

QFrame* dottedLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("dottedLine"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("#dottedLine { border: none; border-top: 1px dotted #9e9e9e; }"));
    return line;
}

void clear(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deletes the widget along with its layout item, so the old panel or rows do not stay on
        // as hidden children of the body.
        delete item->widget();
        delete item;
    }
}

} // namespace

MembreDetail::MembreDetail(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("membreDetail"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(BottomSheet::dragHandle(this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("membreDetailBody"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #membreDetailBody { background: white; }"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 8, 24, 24);
    layout->setSpacing(12);
    m_title = plainLabel(QString(), QStringLiteral("font-size: 18px; font-weight: bold; color: black;"), body);
    m_title->setObjectName(QStringLiteral("detailTitre"));
    m_title->setWordWrap(false);
    layout->addWidget(m_title);
    layout->addWidget(dottedLine(body));
    m_panelSlot = new QVBoxLayout;
    m_panelSlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_panelSlot);
    m_abonnements = new QVBoxLayout;
    m_abonnements->setContentsMargins(0, 0, 0, 0);
    m_abonnements->setSpacing(4);
    layout->addLayout(m_abonnements);
    layout->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // The sheet starts with the spinner until a list is given.
    setAbonnements(std::nullopt);
}

void MembreDetail::setMembre(const Membre& membre, std::function<void()> onChanged)
{
    m_title->setText(QStringLiteral("Liste des abonnements de ") + membre.prenom + u' ' + membre.nom);
    // The previous panel is deleted before the new one is made, so the slot holds only one panel.
    clear(m_panelSlot);
    m_panel = new MembreCarteNfcPanel(membre, std::move(onChanged), m_title->parentWidget());
    m_panelSlot->addWidget(m_panel);
    // show() is needed because the panel is added to a body that may already be visible; the same
    // holds for the loader, items and separators below.
    m_panel->show();
}

void MembreDetail::setAbonnements(const std::optional<QList<Abonnement>>& abonnements)
{
    clear(m_abonnements);
    QWidget* body = m_title->parentWidget();
    if (!abonnements) {
        m_loader = new CircularProgress(body);
        m_abonnements->addWidget(m_loader, 0, Qt::AlignHCenter);
        m_loader->show();
        return;
    }
    // Each item is followed by a dotted separator, the last item included; an empty list leaves
    // the slot empty.
    for (const Abonnement& abonnement : *abonnements) {
        auto* item = new AbonnementDetailItem(abonnement, body);
        m_abonnements->addWidget(item);
        item->show();
        QFrame* separator = dottedLine(body);
        m_abonnements->addWidget(separator);
        separator->show();
    }
}

QList<AbonnementDetailItem*> MembreDetail::items() const
{
    // Looks only at direct children of the body, so the spinner and separators are skipped and
    // only detail items are returned.
    return m_title->parentWidget()->findChildren<AbonnementDetailItem*>(Qt::FindDirectChildrenOnly);
}
