#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/async_mutex.h"

// Small coordination tools for tasks on the event loop. Waiters are resumed from the event
// loop, never from inside the call that releases them.
namespace asynctools {

inline void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// Set once; every task that waits on it resumes after it is set.
class Event {
public:
    bool isSet() const { return m_set; }
    void set()
    {
        if (m_set)
            return;
        m_set = true;
        for (auto handle : std::exchange(m_waiters, {}))
            resumeLater(handle);
    }

    auto wait()
    {
        struct Awaiter {
            Event* event;
            bool await_ready() const noexcept { return event->m_set; }
            void await_suspend(std::coroutine_handle<> handle) { event->m_waiters.push_back(handle); }
            void await_resume() const noexcept { }
        };
        return Awaiter { this };
    }

private:
    bool m_set = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

using Mutex = engine::AsyncMutex;

// One mutex per key (a member id, say), dropped when nobody holds or waits for it.
class KeyedMutex {
public:
    QCoro::Task<std::shared_ptr<Mutex::Guard>> lock(QString key)
    {
        auto& slot = m_mutexes[key];
        if (!slot)
            slot = std::make_shared<Mutex>();
        std::shared_ptr<Mutex> mutex = slot;
        Mutex::Guard guard = co_await mutex->lock();
        auto release = [this, key, mutex](Mutex::Guard* g) {
            delete g;
            if (mutex->idle()) {
                auto it = m_mutexes.find(key);
                if (it != m_mutexes.end() && it.value() == mutex)
                    m_mutexes.erase(it);
            }
        };
        co_return std::shared_ptr<Mutex::Guard>(new Mutex::Guard(std::move(guard)), release);
    }

    qsizetype size() const { return m_mutexes.size(); }

private:
    QHash<QString, std::shared_ptr<Mutex>> m_mutexes;
};

// The one answer of a computation that several tasks wait for.
template<class T> class SharedResult {
public:
    void setValue(T value)
    {
        m_value = std::move(value);
        m_done.set();
    }
    void setError(std::exception_ptr error)
    {
        m_error = std::move(error);
        m_done.set();
    }
    bool done() const { return m_done.isSet(); }

    QCoro::Task<T> get()
    {
        co_await m_done.wait();
        if (m_error)
            std::rethrow_exception(m_error);
        co_return *m_value;
    }

private:
    Event m_done;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

// Runs a task whose answer nobody waits for; its failures are dropped.
template<class T> void detach(QCoro::Task<T> task)
{
    [](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

} // namespace asynctools
