/*
 * The host's main window installs the engine view, and while close prevention is on it lets
 * listeners decide what a close request means.
 */
#include "main_window.h"

#include <QCloseEvent>

#include "register_plugins.h"
#include "view_controller.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    resize(1280, 800);
}

void MainWindow::awakeFromNib()
{
    auto* controller = new ViewController;
    const QRect frame = geometry();
    setCentralWidget(controller);
    m_viewController = controller;
    // Restores the frame taken before the central widget was installed, so the 1280×800 size set
    // in the constructor is kept.
    setGeometry(frame);
    update();
    registerAllPlugins(*this, controller->registry());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_preventClose) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The listeners decide what closing means (the App ends the process).
    event->ignore();
    // Iterates over a copy, so a listener may remove itself during the loop.
    const auto listeners = m_listeners;
    for (auto* listener : listeners)
        listener->onWindowClose();
}
