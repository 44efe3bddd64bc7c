#include "platform/docdb/worker.h"

#include "platform/docdb/store.h"

#include <QMetaObject>

namespace docdb {

Worker::Worker(std::unique_ptr<Store> store) :
    m_store(std::move(store)), m_loopContext(std::make_unique<QObject>()), m_thread([this] { loop(); })
{
}

Worker::~Worker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void Worker::post(std::function<void(Store&)> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void Worker::toLoop(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_loopContext.get(), std::move(fn), Qt::QueuedConnection);
}

void Worker::loop()
{
    for (;;) {
        std::function<void(Store&)> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(*m_store);
    }
}

} // namespace docdb
