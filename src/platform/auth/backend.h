#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "platform/auth/store.h"

namespace auth {

// The store and the one worker thread that runs its calls in order, off the event loop.
class Backend {
public:
    Backend(const QString& directory, unsigned long long opsLimit, std::size_t memLimit) :
        m_store(std::make_shared<Store>(directory, opsLimit, memLimit))
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    ~Backend() { m_pool.waitForDone(); }

    QString path() const { return m_store->path(); }

    template<class R> struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };

    // Runs fn(store) on the worker and resumes the caller on the event loop with its result
    // or its exception.
    template<class F>
    static auto run(std::shared_ptr<Backend> self, F fn) -> QCoro::Task<std::invoke_result_t<F, Store&>>
    {
        using R = std::invoke_result_t<F, Store&>;
        using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
        auto store = self->m_store;
        QFuture<Outcome<Stored>> future = QtConcurrent::run(&self->m_pool, [store, fn = std::move(fn)]() {
            Outcome<Stored> outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    fn(*store);
                    outcome.value = true;
                } else {
                    outcome.value = fn(*store);
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
        Outcome<Stored> outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*outcome.value);
    }

private:
    std::shared_ptr<Store> m_store;
    QThreadPool m_pool;
};

} // namespace auth
