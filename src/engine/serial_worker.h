#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace engine {

// One worker thread that runs blocking calls in the order they were asked for, off the event
// loop. Users link Qt6::Concurrent.
class SerialWorker {
public:
    SerialWorker()
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    ~SerialWorker() { m_pool.waitForDone(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    template<class R> struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };

    // Runs fn() on the worker and resumes the caller on the event loop with its result or its
    // exception. The worker must outlive the call.
    template<class F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
        QFuture<Outcome<Stored>> future = QtConcurrent::run(&m_pool, [fn = std::move(fn)]() mutable {
            Outcome<Stored> outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    outcome.value = true;
                } else {
                    outcome.value = fn();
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
    QThreadPool m_pool;
};

} // namespace engine
