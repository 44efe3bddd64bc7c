#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace engine {

class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() {}
};

// The desktop window manager as the App sees it: the main window that hosts the App's view.
class WindowManager {
public:
    virtual ~WindowManager() = default;

    virtual QCoro::Task<> ensureInitialized() = 0;
    virtual QCoro::Task<> waitUntilReadyToShow() = 0;
    virtual QCoro::Task<> setTitle(const QString& title) = 0;
    virtual QCoro::Task<> setFullScreen(bool fullScreen) = 0;
    virtual QCoro::Task<> maximize() = 0;
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;
    // While true, closing the window only tells the listeners; they decide what happens.
    virtual QCoro::Task<> setPreventClose(bool prevent) = 0;
    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;

    // The view in which the App installs its root widget.
    virtual QWidget* view() = 0;
};

} // namespace engine
