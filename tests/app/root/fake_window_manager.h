#pragma once

#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "engine/window_manager.h"

// A window manager over a plain widget that records what the App asked of it.
class FakeWindowManager final : public engine::WindowManager {
public:
    FakeWindowManager();

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow() override;
    QCoro::Task<> setTitle(const QString& title) override;
    QCoro::Task<> setFullScreen(bool fullScreen) override;
    QCoro::Task<> maximize() override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QCoro::Task<> setPreventClose(bool prevent) override;
    void addListener(engine::WindowListener* listener) override { listeners.push_back(listener); }
    void removeListener(engine::WindowListener* listener) override { std::erase(listeners, listener); }
    QWidget* view() override { return &window; }

    // What closing the window does: tells the listeners.
    void close();

    QWidget window;
    QStringList calls;
    QString title;
    bool preventClose = false;
    std::vector<engine::WindowListener*> listeners;
};
