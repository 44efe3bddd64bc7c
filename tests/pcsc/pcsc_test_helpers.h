#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <exception>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace pcsctest {

// The outcome of a task driven to its end: its value, or the what() of what it threw.
template<typename T> struct Outcome {
    std::optional<T> value;
    std::optional<std::string> error;
};

struct Done { };

template<typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    co_return outcome;
}

inline QCoro::Task<Outcome<Done>> capture(QCoro::Task<> task)
{
    Outcome<Done> outcome;
    try {
        co_await std::move(task);
        outcome.value = Done {};
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    co_return outcome;
}

// Runs a task to its end in a local event loop; a failure comes back as text, not as a hang.
template<typename T> auto run(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture(std::move(task)));
}

// Lets queued events run for a while (real time), for checks that something has not happened.
inline void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace pcsctest
