/*
 * Exposes the host's MainWindow to the engine as its WindowManager service, which the host
 * registers so the App can make its window calls through it.
 */
#pragma once

#include <QPointer>

#include "engine/window_manager.h"
#include "main_window.h"

// The window-manager service over the host's main window.
class HostWindowManager final : public engine::WindowManager {
public:
    explicit HostWindowManager(MainWindow* window) : m_window(window) {}

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow() override;
    QCoro::Task<> setTitle(const QString& title) override;
    QCoro::Task<> setFullScreen(bool fullScreen) override;
    QCoro::Task<> maximize() override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QCoro::Task<> setPreventClose(bool prevent) override;
    void addListener(engine::WindowListener* listener) override;
    void removeListener(engine::WindowListener* listener) override;
    QWidget* view() override;

private:
    // A QPointer reads as null once the window is destroyed, since this shared service may outlive
    // the MainWindow it wraps.
    QPointer<MainWindow> m_window;
};
