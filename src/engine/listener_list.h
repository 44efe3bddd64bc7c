#pragma once

#include <QCoreApplication>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/subscription.h"

namespace engine {

// The listeners of one stream. A listener may cancel itself or another one while it is being
// called; a subscription may outlive the list.
template <class... Args>
class ListenerList {
public:
    using Listener = std::function<void(const Args&...)>;

    Subscription add(Listener listener)
    {
        const quint64 id = m_state->nextId++;
        m_state->byId.emplace(id, std::move(listener));
        std::weak_ptr<State> weak = m_state;
        return Subscription([weak, id] {
            if (auto state = weak.lock())
                state->byId.erase(id);
        });
    }

    bool empty() const { return m_state->byId.empty(); }
    std::size_t size() const { return m_state->byId.size(); }

    // Calls every listener now.
    void callAll(const Args&... args) { callAll(*m_state, args...); }

    // Calls every listener later, on the event loop (never inside the caller's frame).
    void postAll(const Args&... args)
    {
        if (m_state->byId.empty() || !QCoreApplication::instance())
            return;
        std::weak_ptr<State> weak = m_state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, args...] {
                if (auto state = weak.lock())
                    callAll(*state, args...);
            },
            Qt::QueuedConnection);
    }

private:
    struct State {
        std::map<quint64, Listener> byId;
        quint64 nextId = 1;
    };

    static void callAll(State& state, const Args&... args)
    {
        std::vector<quint64> ids;
        for (const auto& entry : state.byId)
            ids.push_back(entry.first);
        for (quint64 id : ids) {
            const auto it = state.byId.find(id);
            if (it == state.byId.end())
                continue;
            auto listener = it->second; // a copy: the entry may go while it runs
            listener(args...);
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace engine
