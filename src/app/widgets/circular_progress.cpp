/*
 * Draws a 270-degree arc in the brand colour and turns it with a looping animation that runs only
 * while the widget is shown. Each animation value from 0 to 360, over one second and repeated
 * without end, becomes the angle and triggers a repaint.
 */
#include "widgets/circular_progress.h"

#include <QPainter>
#include <QVariantAnimation>

#include "theme.h"

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setFixedSize(sizeHint());
    m_animation->setStartValue(0);
    m_animation->setEndValue(360);
    m_animation->setDuration(1000);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toInt();
        update();
    });
}

void CircularProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(theme::kPrimary), 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Inset by the pen width so the round caps are not clipped at the widget's edge.
    const QRectF arc = QRectF(rect()).adjusted(4, 4, -4, -4);
    // Qt measures angles in sixteenths of a degree, with positive angles going anticlockwise, so
    // the negated angle turns the arc clockwise.
    painter.drawArc(arc, -m_angle * 16, 270 * 16);
}

void CircularProgress::showEvent(QShowEvent*)
{
    m_animation->start();
}

void CircularProgress::hideEvent(QHideEvent*)
{
    m_animation->stop();
}
