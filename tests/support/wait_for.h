#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace testsupport {

// Runs the event loop until the task ends and returns its result, rethrowing its exception.
// (QCoro's own waitFor never returns when the task throws.)
template<class T> T waitFor(QCoro::Task<T>& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result {};
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template<class T> T waitFor(QCoro::Task<T>&& task)
{
    return testsupport::waitFor<T>(task);
}

// Runs the event loop until the condition holds; each round waits for an event (no time limit).
template<class Pred> void waitUntil(Pred pred)
{
    while (!pred())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace testsupport
