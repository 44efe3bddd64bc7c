/*
 * Builds one subscription's detail row and animates its entry. The row's labels sit in an inner
 * widget that place moves and an opacity effect fades. Both follow the progress property, which a
 * QPropertyAnimation runs from 0 to 1 over kEntranceMs with an ease-out curve. The outer widget
 * takes its size hints from the inner one, so the layout sizes it by its content while the content
 * slides.
 */
#include "widgets/sport/abonnement_detail_item.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "utils/helpers.h"
#include "utils/hex_color.h"
#include "widgets/icons.h"
#include "widgets/sport/abonnement_texts.h"

namespace {

// At progress 0 the content starts this many pixels to the left.
constexpr int kSlideDistance = 60;
const QColor kVert(0x2e7d32);
const QColor kRouge(0xd32f2f);

QLabel* line(
    const QString& label, const QString& value, const QString& name, QWidget* parent, const QColor& color = Qt::black)
{
    QLabel* widget = cardHeaderTextField(label, value, color, 15, parent);
    // Each line gets its own object name so it can be found by name.
    widget->setObjectName(name);
    return widget;
}

} // namespace

AbonnementDetailItem::AbonnementDetailItem(const Abonnement& abonnement, QWidget* parent) :
    QWidget(parent), m_content(new QWidget(this)), m_opacity(new QGraphicsOpacityEffect(m_content))
{
    setObjectName(QStringLiteral("abonnementDetailItem"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const bool actif = abonnement.isValid();
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    auto* icon = new QLabel(m_content);
    icon->setPixmap(icons::calendar(actif ? kVert : kRouge, 28).pixmap(28, 28));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(line(QStringLiteral("Statut: "), actif ? Abonnement::kActif : Abonnement::kExpire,
        QStringLiteral("detailStatut"), m_content, actif ? kVert : kRouge));
    column->addWidget(line(QStringLiteral("Durée: "), QStringLiteral("%1 Mois").arg(abonnementtexts::mois(abonnement)),
        QStringLiteral("detailDuree"), m_content));
    column->addWidget(line(QStringLiteral("Debut: "), abonnementtexts::date(abonnement.startDate),
        QStringLiteral("detailDebut"), m_content));
    column->addWidget(line(
        QStringLiteral("Fin: "), abonnementtexts::date(abonnement.endDate), QStringLiteral("detailFin"), m_content));
    // A discount below 1, zero included, gets no line.
    if (abonnement.reduction >= 1) {
        column->addWidget(line(QStringLiteral("Réduction: "), moneyFormat(abonnement.reduction, QStringLiteral("GNF")),
            QStringLiteral("detailReduction"), m_content));
    }
    row->addLayout(column, 1);

    m_content->setGraphicsEffect(m_opacity);
    m_entrance = new QPropertyAnimation(this, "progress", this);
    m_entrance->setDuration(kEntranceMs);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    m_entrance->setEasingCurve(QEasingCurve::OutCubic);
    // Setting progress 0 before the start makes the content transparent and offset from the first
    // paint.
    setProgress(0);
    m_entrance->start();
}

QSize AbonnementDetailItem::sizeHint() const
{
    return m_content->sizeHint();
}

QSize AbonnementDetailItem::minimumSizeHint() const
{
    // A zero width lets the item shrink sideways; the height follows the content, which the fixed
    // vertical policy holds.
    return { 0, m_content->sizeHint().height() };
}

void AbonnementDetailItem::setProgress(qreal progress)
{
    m_progress = progress;
    m_opacity->setOpacity(progress);
    place();
}

void AbonnementDetailItem::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The content is placed again so its width follows the item's new width.
    place();
}

void AbonnementDetailItem::place()
{
    // Example: at progress 0.5 the offset is 30 and the content sits at x = -30, the part left of
    // the item being cut off; at 1 it sits at 0.
    const int offset = int((1.0 - m_progress) * kSlideDistance);
    m_content->setGeometry(-offset, 0, width(), height());
}
