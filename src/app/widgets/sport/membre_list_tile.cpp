/*
 * Builds one member's card for the mobile list: a white rounded frame that stacks labelled lines
 * made by line(), with a card row added only when the member has a card identifier. The
 * subscription line starts from the stored count, or from "…" when none is stored. In that case
 * the constructor starts afficherCompte, which fetches the count and rewrites that label if the
 * tile still exists. A left-button release inside the frame runs the tap handler.
 */
#include "widgets/sport/membre_list_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "services/membre_carte_service.h"
#include "theme.h"
#include "utils/helpers.h"
#include "widgets/icons.h"
#include "widgets/sport/nombre_abonnements_cell.h"
#include "widgets/text_labels.h"

namespace {

// Used both for the first draw and for the rewrite in afficherCompte, so the updated line keeps
// the same label.
const QString kAbonnements = QStringLiteral("Abonnements: ");

// Makes one bold-label/value line in black at size 15, with an object name so the line can be
// found by name. Word wrap lets long values take several lines instead of widening the tile.
QLabel* line(const QString& label, const QString& value, const QString& name, QWidget* parent)
{
    QLabel* widget = cardHeaderTextField(label, value, Qt::black, 15, parent);
    widget->setObjectName(name);
    widget->setWordWrap(true);
    return widget;
}

} // namespace

MembreListTile::MembreListTile(const Membre& membre, std::function<void()> onTap, QWidget* parent) :
    QFrame(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("membreListTile"));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("#membreListTile { background: white; border: 1px solid #e0e4ec; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    layout->addWidget(
        line(QStringLiteral("Nom: "), membre.prenom + u' ' + membre.nom, QStringLiteral("tileNom"), this));
    layout->addWidget(line(
        QStringLiteral("Telephone: "), membre.telephone.value_or(QString()), QStringLiteral("tileTelephone"), this));
    m_count = line(
        kAbonnements, NombreAbonnementsCell::textOf(membre.nombreAbonnements), QStringLiteral("tileAbonnements"), this);
    layout->addWidget(m_count);
    // The card row appears only when the identifier has non-blank text. Otherwise m_card stays
    // null, as cardLabel() reports.
    if (membre.cardUuid && !membre.cardUuid->trimmed().isEmpty()) {
        const QColor brand = QColor::fromRgba(theme::kPrimary);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* icon = new QLabel(this);
        icon->setPixmap(icons::card(brand, 16).pixmap(16, 16));
        row->addWidget(icon);
        m_card = plainLabel(MembreCarteService::afficherUid(membre.cardUuid),
            QStringLiteral("color: %1; font-weight: 600; font-size: 14px;").arg(brand.name()), this);
        m_card->setObjectName(QStringLiteral("tileCarte"));
        row->addWidget(m_card);
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addWidget(
        line(QStringLiteral("Adresse: "), membre.adresse.value_or(QString()), QStringLiteral("tileAdresse"), this));
    layout->addWidget(
        line(QStringLiteral("Email: "), membre.email.value_or(QString()), QStringLiteral("tileEmail"), this));
    // With no stored count, the label already shows "…" from textOf. The coroutine is started but
    // not awaited, so the constructor returns at once.
    if (!membre.nombreAbonnements)
        afficherCompte(membre);
}

QCoro::Task<> MembreListTile::afficherCompte(Membre membre)
{
    // The tile may be destroyed while the count is awaited. The guard is then null, and the label
    // is not touched.
    QPointer<MembreListTile> self(this);
    qint64 count = 0;
    try {
        count = co_await Membre::nombreEnregistreOuCompte(membre);
    } catch (...) {
        co_return; // "…" stays
    }
    if (self)
        self->m_count->setText(cardHeaderTextFieldHtml(kAbonnements, QString::number(count), Qt::black, 15));
}

void MembreListTile::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // The base handler runs first. Only a left release inside the frame counts, so pressing on the
    // tile and dragging off it cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}
