#pragma once

#include <memory>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "engine/serial_worker.h"
#include "platform/auth/store.h"

namespace auth {

// The store and the one worker thread that runs its calls in order, off the event loop.
class Backend {
public:
    Backend(const QString& directory, unsigned long long opsLimit, std::size_t memLimit) :
        m_store(std::make_shared<Store>(directory, opsLimit, memLimit))
    {
    }

    QString path() const { return m_store->path(); }

    // Runs fn(store) on the worker and resumes the caller on the event loop with its result
    // or its exception.
    template<class F>
    static auto run(std::shared_ptr<Backend> self, F fn) -> QCoro::Task<std::invoke_result_t<F, Store&>>
    {
        using R = std::invoke_result_t<F, Store&>;
        auto store = self->m_store;
        auto task = self->m_worker.run([store, fn = std::move(fn)]() mutable -> R { return fn(*store); });
        if constexpr (std::is_void_v<R>)
            co_await task;
        else
            co_return co_await task;
    }

private:
    std::shared_ptr<Store> m_store;
    engine::SerialWorker m_worker;
};

} // namespace auth
