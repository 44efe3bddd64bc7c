#pragma once

#include <QWidget>

#include "models/membre.h"

class PresenceMonthCalendar;

// A member's monthly attendance calendar as a screen part of its own, for the sheets that
// show it.
class PresenceCalendar : public QWidget {
    Q_OBJECT
public:
    explicit PresenceCalendar(const Membre& membre, QWidget* parent = nullptr);
    const Membre& membre() const { return m_membre; }
    PresenceMonthCalendar* calendar() const { return m_calendar; }

private:
    Membre m_membre;
    PresenceMonthCalendar* m_calendar;
};
