#pragma once

#include <functional>
#include <memory>

namespace engine {

// Handle on a stream subscription (listener, state stream, change stream).
// Cancelling is idempotent; destroying the handle cancels it.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept : m_cancel(std::move(other.m_cancel)) { other.m_cancel = nullptr; }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::move(other.m_cancel);
            other.m_cancel = nullptr;
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto fn = std::move(m_cancel)) {
            m_cancel = nullptr;
            fn();
        }
    }
    bool active() const { return static_cast<bool>(m_cancel); }
    // Keeps the stream alive for the rest of the process (listeners that are never cancelled).
    void release() { m_cancel = nullptr; }

private:
    std::function<void()> m_cancel;
};

} // namespace engine
