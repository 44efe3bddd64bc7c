#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace docdb {

class Store;

// Threads that each own a Store and take jobs in the order they were posted (with one thread,
// jobs also finish in that order). Results are handed back to the thread that created the
// worker (the event loop) as queued calls.
class Worker {
public:
    explicit Worker(std::unique_ptr<Store> store);
    explicit Worker(std::vector<std::unique_ptr<Store>> stores);
    ~Worker(); // runs the jobs already posted (not the idle ones), then joins

    // Runs job on the worker thread.
    void post(std::function<void(Store&)> job);
    // Runs job when no posted job waits (index builds that must not hold up writes); dropped
    // when the worker stops first. Idle jobs run in the order they were posted (ahead of the
    // others with `first`), except hurried ones.
    void postIdle(std::function<void(Store&)> job, std::string key = {}, bool first = false);
    // The idle jobs posted with key from now on run before the other idle ones (what a query
    // asked for is built first), once each; the job that such a job posts with its key while it
    // runs (its build's next step) too, behind the other idle jobs (first or not), so that hurried
    // builds take turns.
    void hurryIdle(const std::string& key);
    // Whether a posted job waits (or the worker stops): an idle job gives way when it does.
    // Any thread.
    bool jobWaiting() const noexcept { return m_waiting.load(std::memory_order_relaxed) > 0; }
    // Runs fn on the event loop (later, never inside the caller).
    void toLoop(std::function<void()> fn);

    // co_await worker.run<T>(fn): fn(Store&) on the worker, the result (or its exception)
    // back on the event loop.
    template<class T> struct Awaiter {
        Worker* worker;
        std::function<T(Store&)> fn;
        std::optional<T> result;
        std::exception_ptr error;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            worker->post([this, h](Store& s) {
                try {
                    result.emplace(fn(s));
                } catch (...) {
                    error = std::current_exception();
                }
                worker->toLoop([h] { h.resume(); });
            });
        }
        T await_resume()
        {
            if (error)
                std::rethrow_exception(error);
            return std::move(*result);
        }
    };

    template<class T> Awaiter<T> run(std::function<T(Store&)> fn)
    {
        return Awaiter<T> { this, std::move(fn), std::nullopt, nullptr };
    }

private:
    void loop(Store& store);

    std::vector<std::unique_ptr<Store>> m_stores;
    std::unique_ptr<QObject> m_loopContext;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(Store&)>> m_jobs;
    std::deque<std::pair<std::string, std::function<void(Store&)>>> m_idleJobs;
    std::set<std::string> m_hurried;
    std::string m_hurriedRunning; // the key of the hurried idle job running, if any
    bool m_stopping = false;
    std::atomic<int> m_waiting { 0 }; // posted jobs not started yet, one more once stopping
    std::vector<std::thread> m_threads;
};

} // namespace docdb
