#include "fake_window_manager.h"

FakeWindowManager::FakeWindowManager()
{
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1280, 800);
}

QCoro::Task<> FakeWindowManager::ensureInitialized()
{
    calls << "ensureInitialized";
    co_return;
}

QCoro::Task<> FakeWindowManager::waitUntilReadyToShow()
{
    calls << "waitUntilReadyToShow";
    co_return;
}

QCoro::Task<> FakeWindowManager::setTitle(const QString& value)
{
    calls << "setTitle";
    title = value;
    co_return;
}

QCoro::Task<> FakeWindowManager::setFullScreen(bool fullScreen)
{
    calls << (fullScreen ? "fullScreen" : "leaveFullScreen");
    co_return;
}

QCoro::Task<> FakeWindowManager::maximize()
{
    calls << "maximize";
    co_return;
}

QCoro::Task<> FakeWindowManager::show()
{
    calls << "show";
    window.show();
    co_return;
}

QCoro::Task<> FakeWindowManager::focus()
{
    calls << "focus";
    co_return;
}

QCoro::Task<> FakeWindowManager::setPreventClose(bool prevent)
{
    calls << "setPreventClose";
    preventClose = prevent;
    co_return;
}

void FakeWindowManager::close()
{
    const auto copy = listeners;
    for (auto* listener : copy)
        listener->onWindowClose();
}
