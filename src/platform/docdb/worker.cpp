#include "platform/docdb/worker.h"

#include "platform/docdb/store.h"

#include <QMetaObject>

namespace docdb {

namespace {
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
    for (auto& store : m_stores)
        m_threads.emplace_back([this, s = store.get()] { loop(*s); });
}

Worker::~Worker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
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

void Worker::postIdle(std::function<void(Store&)> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_idleJobs.push_back(std::move(job));
    }
    m_wake.notify_one();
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
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty() || !m_idleJobs.empty(); });
            auto& queue = !m_jobs.empty() || m_stopping ? m_jobs : m_idleJobs;
            if (queue.empty())
                return;
            job = std::move(queue.front());
            queue.pop_front();
            if (&queue == &m_jobs)
                --m_waiting;
        }
        job(store);
    }
}

} // namespace docdb
