/*
 * A fixed-width clickable tile showing an icon, a label and either a value or a small progress
 * indicator. setFigure and showLoading switch between the two, and paintTone restyles the icon,
 * border and value from the stored tone after each new figure; showLoading keeps the previous tone
 * and text.
 */
#include "widgets/sport/sport_kpi_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/circular_progress.h"
#include "widgets/text_labels.h"

namespace {

const QColor kAmber = QColor::fromRgba(theme::kWarning);
const QColor kNormal(0x11, 0x18, 0x27);

} // namespace

SportKpiCard::SportKpiCard(const QString& label, IconOf icon, std::function<void()> tap, QWidget* parent) :
    QFrame(parent), m_iconOf(std::move(icon)), m_tap(std::move(tap))
{
    setObjectName(QStringLiteral("kpiCard"));
    setFixedWidth(kWidth);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_label = plainLabel(label, QStringLiteral("color: #6b7280; font-size: 12px;"), this);
    m_label->setObjectName(QStringLiteral("kpiLabel"));
    // Ignored width lets a long label be clipped instead of widening the fixed-width card.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_value = plainLabel(QString(), QString(), this);
    m_value->setObjectName(QStringLiteral("kpiValue"));
    m_progress = new CircularProgress(this);
    m_progress->setFixedSize(18, 18);
    m_progress->hide();
    text->addWidget(m_label);
    text->addWidget(m_value);
    text->addWidget(m_progress);
    row->addLayout(text, 1);
    // Gives the new card its neutral look before any figure is set.
    paintTone();
}

void SportKpiCard::setFigure(const QString& value, KpiTone tone)
{
    m_value->setText(value);
    m_tone = tone;
    m_loading = false;
    m_progress->hide();
    m_value->show();
    paintTone();
}

void SportKpiCard::showLoading()
{
    // The old value text stays in the hidden label; value() answers an empty string while loading.
    m_loading = true;
    m_value->hide();
    m_progress->show();
}

QString SportKpiCard::label() const
{
    return m_label->text();
}

QString SportKpiCard::value() const
{
    return m_loading ? QString() : m_value->text();
}

void SportKpiCard::paintTone()
{
    const bool warning = m_tone == KpiTone::warning;
    const QColor color = warning ? kAmber : kNormal;
    // The icon is rendered again through m_iconOf at 26 px, amber for warning, grey otherwise.
    m_icon->setPixmap(m_iconOf(warning ? kAmber : QColor(0x6b, 0x72, 0x80), 26).pixmap(26, 26));
    setStyleSheet(QStringLiteral("#kpiCard { background: white; border: 1px solid %1; border-radius: 12px; }")
                      .arg(warning ? kAmber.name() : QStringLiteral("#e5e7eb")));
    m_value->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 20px; color: %1;").arg(color.name()));
}

void SportKpiCard::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // The tap runs only on a left-button release inside the card, so a press dragged off the card
    // does nothing; an empty m_tap is skipped.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_tap)
        m_tap();
}
