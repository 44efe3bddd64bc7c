#include "platform/docdb/store.h"
#include "platform/docdb/worker.h"

#include <QStringList>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace docdb;

namespace {

// What the worker ran, in order, from its thread.
struct Ran {
    std::mutex mutex;
    QStringList names;

    std::function<void(Store&)> job(const QString& name)
    {
        return [this, name](Store&) {
            std::lock_guard lock(mutex);
            names << name;
        };
    }
    QStringList waitFor(qsizetype count)
    {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (names.size() >= count)
                    return names;
            }
            std::this_thread::yield();
        }
    }
};

// Holds the worker's thread in a posted job until the promise it answers is kept.
std::promise<void> holdWorker(Worker& worker)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    worker.post([&holding, released](Store&) {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    return release;
}

} // namespace

// Posted jobs go before idle ones, and a build step sees them waiting; idle ones run in the order
// they were posted (one posted first ahead of them), except those a query hurried, even before
// they were posted.
TEST(Worker, IdleJobsGiveWayToPostedOnesAndHurriedOnesRunFirst)
{
    QTemporaryDir dir;
    Worker worker(std::make_unique<Store>(dir.filePath("worker.sqlite")));
    Ran ran;
    std::promise<void> release = holdWorker(worker);
    worker.hurryIdle("f");
    for (const char* key : { "a", "b", "c", "d" })
        worker.postIdle(ran.job(QString::fromLatin1(key)), key);
    worker.postIdle(ran.job("e"), "e", true);
    worker.postIdle(ran.job("f"), "f");
    EXPECT_FALSE(worker.jobWaiting());
    worker.post(ran.job("posted"));
    EXPECT_TRUE(worker.jobWaiting());
    worker.hurryIdle("c");
    worker.hurryIdle("no such job");
    release.set_value();
    EXPECT_EQ(ran.waitFor(7), (QStringList { "posted", "c", "f", "e", "a", "b", "d" }));
    EXPECT_FALSE(worker.jobWaiting());

    // An idle job running when a job is posted sees it waiting; the posted one runs after it.
    std::promise<void> started;
    worker.postIdle([&](Store& store) {
        started.set_value();
        while (!worker.jobWaiting())
            std::this_thread::yield();
        ran.job("idle, saw a job waiting")(store);
    });
    started.get_future().wait();
    worker.post(ran.job("posted during it"));
    EXPECT_EQ(ran.waitFor(9).mid(7), (QStringList { "idle, saw a job waiting", "posted during it" }));
}

// A hurried build's next steps, each posted by the step before it under its key, stay ahead of the
// other idle jobs until the build is over; a job posted under another key is not hurried with them.
// Two hurried builds take turns, also when one posts its steps first.
TEST(Worker, AHurriedBuildKeepsItsTurnStepAfterStep)
{
    QTemporaryDir dir;
    Worker worker(std::make_unique<Store>(dir.filePath("worker.sqlite")));
    Ran ran;
    std::promise<void> release = holdWorker(worker);
    std::function<void(int)> step = [&](int k) {
        worker.postIdle(
            [&, k](Store& store) {
                ran.job(QStringLiteral("b%1").arg(k))(store);
                if (k < 3)
                    step(k + 1);
                else
                    worker.postIdle(ran.job("other"), "other");
            },
            "b");
    };
    worker.postIdle(ran.job("a"), "a");
    step(1);
    worker.postIdle(ran.job("c"), "c");
    worker.hurryIdle("b");
    release.set_value();
    EXPECT_EQ(ran.waitFor(6), (QStringList { "b1", "b2", "b3", "a", "c", "other" }));

    std::promise<void> again = holdWorker(worker);
    const auto steps = [&](const QString& name, bool first) {
        auto post = std::make_shared<std::function<void(int)>>();
        *post = [&, name, first, post](int k) {
            worker.postIdle(
                [&, name, k, post](Store& store) {
                    ran.job(name + QString::number(k))(store);
                    if (k < 3)
                        (*post)(k + 1);
                },
                name.toStdString(), first);
        };
        (*post)(1);
    };
    steps("fill", true); // a build that goes first once begun
    worker.postIdle(ran.job("idle"), "idle");
    steps("index", false);
    worker.hurryIdle("fill");
    worker.hurryIdle("index");
    again.set_value();
    EXPECT_EQ(
        ran.waitFor(13).mid(6), (QStringList { "fill1", "index1", "fill2", "index2", "fill3", "index3", "idle" }));
}
