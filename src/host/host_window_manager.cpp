/*
 * Forwards the App's window requests to the host window held in m_window. Each request does
 * nothing when there is no window. The coroutines finish without suspending, since every call is
 * synchronous. Initialization and readiness have nothing to wait for.
 */
#include "host_window_manager.h"

#include "view_controller.h"

QCoro::Task<> HostWindowManager::ensureInitialized()
{
    co_return;
}

QCoro::Task<> HostWindowManager::waitUntilReadyToShow()
{
    co_return;
}

QCoro::Task<> HostWindowManager::setTitle(const QString& title)
{
    if (m_window)
        m_window->setWindowTitle(title);
    co_return;
}

QCoro::Task<> HostWindowManager::setFullScreen(bool fullScreen)
{
    if (m_window) {
        const Qt::WindowStates state = m_window->windowState();
        // Only the full-screen flag changes, so a window that was maximized before going full
        // screen is maximized again when it leaves.
        m_window->setWindowState(fullScreen ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
    }
    co_return;
}

QCoro::Task<> HostWindowManager::maximize()
{
    if (m_window)
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    co_return;
}

QCoro::Task<> HostWindowManager::show()
{
    if (m_window)
        m_window->show();
    co_return;
}

QCoro::Task<> HostWindowManager::focus()
{
    if (m_window) {
        // raise puts the window above the others before activate gives it keyboard focus.
        m_window->raise();
        m_window->activateWindow();
    }
    co_return;
}

QCoro::Task<> HostWindowManager::setPreventClose(bool prevent)
{
    if (m_window)
        m_window->setPreventClose(prevent);
    co_return;
}

void HostWindowManager::addListener(engine::WindowListener* listener)
{
    if (m_window)
        m_window->addListener(listener);
}

void HostWindowManager::removeListener(engine::WindowListener* listener)
{
    if (m_window)
        m_window->removeListener(listener);
}

QWidget* HostWindowManager::view()
{
    // The window's view controller is the widget the App installs its root in; null without a
    // window.
    return m_window ? m_window->viewController() : nullptr;
}
