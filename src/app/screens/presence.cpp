/*
 * Wraps a month attendance calendar built for the given member in a margin-free layout, keeping
 * its own copy of the member.
 */
#include "screens/presence.h"

#include <QVBoxLayout>

#include "widgets/sport/presence_month_calendar.h"

PresenceCalendar::PresenceCalendar(const Membre& membre, QWidget* parent) :
    QWidget(parent), m_membre(membre), m_calendar(new PresenceMonthCalendar(membre, this))
{
    setObjectName(QStringLiteral("presenceCalendar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_calendar);
}
