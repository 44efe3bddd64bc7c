/*
 * Keeps the App's screens in a QStackedWidget and a process-wide weak pointer to the navigator
 * constructed last. push adds a screen on top and shows it; pop and replaceAll take screens off
 * and delete them later through deleteLater, so a removed screen can still finish the code it is
 * running in the current event.
 */
#include "navigator.h"

namespace {
// QPointer clears itself when the navigator is destroyed, so global() then returns null.
QPointer<Navigator> g_navigator;
}

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent)
{
    g_navigator = this;
}

Navigator::~Navigator() = default;

Navigator* Navigator::global()
{
    return g_navigator.data();
}

void Navigator::push(QWidget* screen)
{
    addWidget(screen);
    setCurrentWidget(screen);
}

void Navigator::pop()
{
    // With one screen or none, nothing is removed.
    if (count() <= 1)
        return;
    QWidget* screen = widget(count() - 1);
    removeWidget(screen);
    screen->deleteLater();
    // Shows the screen that is now on top.
    setCurrentIndex(count() - 1);
}

void Navigator::replaceAll(QWidget* screen)
{
    while (count() > 0) {
        QWidget* old = widget(0);
        removeWidget(old);
        old->deleteLater();
    }
    push(screen);
    // Once set, the flag stays true; nothing here resets it.
    m_replaced = true;
    Q_EMIT stackReplaced();
}

QWidget* Navigator::top() const
{
    return count() ? widget(count() - 1) : nullptr;
}
