/*
 * Runs jobs against Stores on background threads, one per store, all taking from one queue of
 * posted jobs and one of idle jobs under a single mutex. A thread serves posted jobs before any
 * idle job; among idle jobs, one whose key hurryIdle named goes first, and m_hurriedRunning keeps
 * the step such a job posts hurried. The destructor sets m_stopping, wakes every thread and joins
 * them once no posted job remains. toLoop queues calls back onto the thread that owns
 * m_loopContext.
 */
#include "platform/docdb/worker.h"

#include "platform/docdb/store.h"

#include <QMetaObject>
#include <algorithm>

namespace docdb {

namespace {
// Builds the one-element vector by move, since an initializer list cannot hold a move-only
// unique_ptr.
std::vector<std::unique_ptr<Store>> one(std::unique_ptr<Store> store)
{
    std::vector<std::unique_ptr<Store>> v;
    v.push_back(std::move(store));
    return v;
}
} // namespace

Worker::Worker(std::unique_ptr<Store> store) : Worker(one(std::move(store))) { }

Worker::Worker(std::vector<std::unique_ptr<Store>> stores) :
    m_stores(std::move(stores)), m_loopContext(std::make_unique<QObject>())
{
    // Each thread gets its own store by raw pointer; m_stores outlives the threads, which are
    // joined in the destructor.
    for (auto& store : m_stores)
        m_threads.emplace_back([this, s = store.get()] { loop(*s); });
}

Worker::~Worker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The extra count keeps jobWaiting true from here on, so a running idle job gives way and
        // the stop is not held up.
        ++m_waiting;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void Worker::post(std::function<void(Store&)> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ++m_waiting;
    }
    m_wake.notify_one();
}

void Worker::postIdle(std::function<void(Store&)> job, std::string key, bool first)
{
    {
        std::lock_guard lock(m_mutex);
        // Once stopping, idle jobs are dropped: no thread takes one after the posted queue
        // empties.
        if (m_stopping)
            return;
        // The next step of a hurried build, posted by the step running: still hurried, and behind
        // the other hurried jobs, so that a build that goes first once begun (a fill) does not
        // hold back the others that queries asked for.
        if (!key.empty() && key == m_hurriedRunning) {
            m_hurried.insert(key);
            first = false;
        }
        if (first)
            m_idleJobs.emplace_front(std::move(key), std::move(job));
        else
            m_idleJobs.emplace_back(std::move(key), std::move(job));
    }
    m_wake.notify_one();
}

void Worker::hurryIdle(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_hurried.insert(key);
}

void Worker::toLoop(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_loopContext.get(), std::move(fn), Qt::QueuedConnection);
}

void Worker::loop(Store& store)
{
    for (;;) {
        std::function<void(Store&)> job;
        {
            std::unique_lock lock(m_mutex);
            // The predicate guards against spurious wakeups and against a notify that came before
            // the wait.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty() || !m_idleJobs.empty(); });
            // Posted jobs win over idle ones; when stopping, a thread still drains the posted jobs
            // and returns only once none remains, leaving idle jobs unrun.
            if (!m_jobs.empty() || m_stopping) {
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                --m_waiting;
            } else {
                auto next = m_idleJobs.begin();
                // Cleared at each idle pick, so only a step posted during a hurried job's own run
                // inherits the hurry.
                m_hurriedRunning.clear();
                if (!m_hurried.empty()) {
                    const auto hurried = std::find_if(m_idleJobs.begin(), m_idleJobs.end(),
                        [this](const auto& idle) { return m_hurried.count(idle.first) > 0; });
                    if (hurried != m_idleJobs.end()) {
                        // The key leaves the set, so the hurry applies once; a later step is
                        // hurried again only through m_hurriedRunning.
                        m_hurried.erase(hurried->first);
                        m_hurriedRunning = hurried->first;
                        next = hurried;
                    }
                }
                job = std::move(next->second);
                m_idleJobs.erase(next);
            }
        }
        // Runs outside the lock, so other threads can post and take jobs meanwhile.
        job(store);
    }
}

} // namespace docdb
