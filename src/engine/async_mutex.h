#pragma once

#include <QCoreApplication>
#include <coroutine>
#include <deque>
#include <utility>

namespace engine {

// A mutual exclusion between tasks on the event loop; lock() answers a guard that releases on
// destruction. The next waiter is resumed from the event loop, never inside the releasing call.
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
                m_mutex->unlock();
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
    bool idle() const { return !m_locked && m_waiters.empty(); }

private:
    void unlock()
    {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // Ownership passes straight to the next waiter, so nobody can slip in between.
        auto next = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace engine
