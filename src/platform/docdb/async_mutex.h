#pragma once

#include <QCoreApplication>
#include <coroutine>
#include <deque>
#include <utility>

namespace docdb {

// One task at a time on the event loop: co_await lock() answers a guard that lets the next
// waiting task in (resumed from the event loop, never inside the releasing call) when it goes.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* mutex) : m_mutex(mutex) { }
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) { }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            if (m_mutex)
                m_mutex->release();
        }

    private:
        AsyncMutex* m_mutex;
    };

    auto lock()
    {
        struct Awaiter {
            AsyncMutex* mutex;
            bool await_ready() noexcept
            {
                if (mutex->m_locked)
                    return false;
                mutex->m_locked = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> handle) { mutex->m_waiters.push_back(handle); }
            Guard await_resume() noexcept { return Guard(mutex); }
        };
        return Awaiter { this };
    }

    bool locked() const { return m_locked; }

private:
    void release()
    {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // Handed over as it stands: the next waiter owns it when it resumes.
        const auto next = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace docdb
