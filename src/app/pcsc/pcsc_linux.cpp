/*
 * Implements the platform over pcsc-lite. Context calls and instant status reads run directly on
 * the event loop through m_binding. Connect, transmit and disconnect are queued to a serial worker
 * that uses its own binding. Each card wait starts a detached thread through backgroundWait, and
 * that thread opens a context of its own. Shared holds the mutex, the live worker count and a map
 * from caller context to a weakly held WaitGroup. Every cancel bumps the group's generation
 * counter. A wait records the generation when it starts and treats any change as cancellation;
 * cancel also calls SCardCancel on the worker contexts listed in the group.
 */
#include "pcsc/pcsc_linux.h"

#include <QFuture>
#include <QPromise>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "engine/clock.h"
#include "engine/serial_worker.h"
#include "pcsc/pcsc_constants.h"
#include "pcsc/pcsc_exception.h"

namespace pcsc {

namespace {

using namespace std::chrono_literals;

// Length of one blocking wait slice: the longest a cancel that raced a worker can go unseen.
constexpr quint32 kSliceMs = 500;
// Pause taken when a wait comes back with the event state unchanged, so that a reader repeating
// the same state does not start worker threads back to back.
constexpr auto kUnchangedPause = 200ms;
// Upper bound on how long the destructor waits for workers. A worker still running after it keeps
// Shared alive through its own shared pointer.
constexpr auto kShutdownGrace = 3s;

const QString kStatusMessage = QStringLiteral("Error while waiting for status change (card insertion/removal)");

// Passed from the worker to the event loop through the QFuture. When error is set, status is left
// default and is not used.
struct Outcome {
    ReaderStatus status;
    std::optional<PcscException> error;
};

} // namespace

// Waits started on one caller context. Fields are guarded by Shared::mutex.
struct PcscLinux::WaitGroup {
    quint64 generation = 0; // bumped by every cancel
    std::vector<SCARDCONTEXT> workerContexts; // contexts of the workers now waiting
};

// Owned jointly by the platform and every worker thread, so it outlives the platform while a
// worker is still blocked in the library.
struct PcscLinux::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::map<ContextHandle, std::weak_ptr<WaitGroup>> groups;
    int workers = 0;
    // Atomic and outside the mutex because it is only counted and read, never used to decide
    // anything.
    std::atomic<quint64> started { 0 };

    // Prunes expired entries first, so the map does not grow with contexts no longer waited on.
    // All waits on one caller context share a group while any of them holds it. For example, two
    // waits on context 5 get the same group; once both end, the next call makes a fresh group
    // whose generation starts at 0.
    std::shared_ptr<WaitGroup> group(ContextHandle context)
    {
        std::lock_guard lock(mutex);
        for (auto it = groups.begin(); it != groups.end();)
            it = it->second.expired() ? groups.erase(it) : std::next(it);
        auto& slot = groups[context];
        auto existing = slot.lock();
        if (!existing) {
            existing = std::make_shared<WaitGroup>();
            slot = existing;
        }
        return existing;
    }

    quint64 generation(const WaitGroup& group)
    {
        std::lock_guard lock(mutex);
        return group.generation;
    }

    bool cancelledSince(const WaitGroup& group, quint64 start) { return generation(group) != start; }

    // Bumps the group's counter and returns the worker contexts to cancel.
    std::vector<SCARDCONTEXT> cancelGroup(ContextHandle context)
    {
        std::lock_guard lock(mutex);
        const auto it = groups.find(context);
        if (it == groups.end())
            return {};
        auto group = it->second.lock();
        if (!group)
            return {};
        ++group->generation;
        return group->workerContexts;
    }

    // Used by the destructor: bumps every live group and collects all worker contexts at once.
    std::vector<SCARDCONTEXT> cancelAll()
    {
        std::lock_guard lock(mutex);
        std::vector<SCARDCONTEXT> contexts;
        for (auto& [context, weak] : groups) {
            if (auto group = weak.lock()) {
                ++group->generation;
                contexts.insert(contexts.end(), group->workerContexts.begin(), group->workerContexts.end());
            }
        }
        return contexts;
    }

    // Wakes the destructor, which waits on idle for the count to reach zero.
    void workerFinished()
    {
        std::lock_guard lock(mutex);
        --workers;
        idle.notify_all();
    }
};

namespace {

// Runs on the worker thread: one background status wait on a context of its own.
Outcome runWait(PcscLinux::Shared& shared, PcscLinux::WaitGroup& group, quint64 start, const QByteArray& readerName,
    quint32 currentState)
{
    // Local binding, so this thread uses its own copies of the protocol records.
    PCSCBinding binding;
    auto cancelled = [&] {
        std::lock_guard lock(shared.mutex);
        return group.generation != start;
    };
    SCARDCONTEXT context = 0;
    // A context of its own, so the library's lock on it never stalls the caller's context.
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        // The daemon may be gone before the worker starts. That case ends as aborted, marked
        // cancelled only if the generation moved.
        if (PcscException::endsWait(rv))
            return { ReaderStatus::abortedStatus(cancelled()), std::nullopt };
        return { {}, PcscException(kStatusMessage, rv) };
    }
    {
        // Registered before the first slice so cancel can reach it. A cancel that lands before
        // this point is caught by the generation check at the top of the loop.
        std::lock_guard lock(shared.mutex);
        group.workerContexts.push_back(context);
    }
    Outcome outcome;
    for (;;) {
        if (cancelled()) {
            outcome.status = ReaderStatus::abortedStatus(true);
            break;
        }
        try {
            // Each slice is 500 ms, and a time-out gives nullopt, so the loop checks for a cancel
            // and waits again. For example, a change 1200 ms in returns during the third slice.
            const auto status = binding.getStatusChange(context, readerName, currentState, kSliceMs);
            if (!status)
                continue;
            outcome.status = *status;
            // An abort from the library may be an SCardCancel from us or a service loss; the
            // generation tells which.
            if (outcome.status.aborted)
                outcome.status.cancelled = cancelled();
        } catch (const PcscException& e) {
            // Other failures are carried back and rethrown on the event loop by backgroundWait.
            outcome.error = e;
        }
        break;
    }
    {
        // Removed under the lock so later cancels no longer list a context about to be released.
        std::lock_guard lock(shared.mutex);
        auto& contexts = group.workerContexts;
        contexts.erase(std::remove(contexts.begin(), contexts.end(), context), contexts.end());
    }
    SCardReleaseContext(context);
    return outcome;
}

} // namespace

PcscLinux::PcscLinux() :
    m_shared(std::make_shared<Shared>()),
    m_callBinding(std::make_shared<PCSCBinding>()),
    m_calls(std::make_unique<engine::SerialWorker>())
{
}

PcscLinux::~PcscLinux()
{
    // Workers own what they use; make them end so that none is left blocked in the library.
    for (SCARDCONTEXT context : m_shared->cancelAll())
        SCardCancel(context);
    // Bounded wait: the destructor returns after kShutdownGrace even if workers remain.
    std::unique_lock lock(m_shared->mutex);
    m_shared->idle.wait_for(lock, kShutdownGrace, [this] { return m_shared->workers == 0; });
}

void PcscLinux::registerWith()
{
    PcscPlatform::setInstance(std::make_shared<PcscLinux>());
}

QCoro::Task<ContextHandle> PcscLinux::establishContext()
{
    co_return m_binding.establishContext();
}

QCoro::Task<> PcscLinux::releaseContext(ContextHandle context)
{
    // No wait runs on the caller's context itself; cancelling first ends the workers' waits
    // that belong to it.
    cancel(context);
    m_binding.releaseContext(context);
    co_return;
}

QCoro::Task<QList<QByteArray>> PcscLinux::listReaders(ContextHandle context)
{
    co_return m_binding.listReaders(context);
}

QCoro::Task<CardStruct> PcscLinux::cardConnect(ContextHandle context, QByteArray readerName)
{
    // The lambda holds its own binding pointer and copies of the arguments, so the queued job
    // references nothing on the coroutine frame.
    return m_calls->run(
        [binding = m_callBinding, context, readerName] { return binding->cardConnect(context, readerName); });
}

QCoro::Task<QByteArray> PcscLinux::transmit(CardStruct card, QByteArray command)
{
    return m_calls->run([binding = m_callBinding, card, command] { return binding->transmit(card, command); });
}

QCoro::Task<> PcscLinux::cardDisconnect(CardHandle card)
{
    return m_calls->run([binding = m_callBinding, card] { binding->cardDisconnect(card); });
}

QCoro::Task<ReaderStatus> PcscLinux::readerStatus(ContextHandle context, QByteArray readerName)
{
    // State unaware: the library answers at once; the zero time-out keeps the event loop safe
    // should it not, and then the state is not known.
    const auto status = m_binding.getStatusChange(context, readerName, 0, 0);
    if (!status)
        throw PcscException(kStatusMessage, PcscConstants::kTimeout);
    co_return *status;
}

QCoro::Task<ReaderStatus> PcscLinux::waitForCardPresent(ContextHandle context, QByteArray readerName)
{
    // Holding the group across the whole wait keeps it in the map, so a cancel finds it and bumps
    // its generation.
    const auto group = m_shared->group(context);
    const quint64 start = m_shared->generation(*group);
    try {
        // The instant read never blocks: with state unaware the library answers at once, and
        // a zero time-out keeps the event loop safe should it not.
        const auto first = m_binding.getStatusChange(context, readerName, 0, 0);
        // A time-out on the instant read counts as event state 0 with no card.
        ReaderStatus status = first.value_or(ReaderStatus {});
        if (status.aborted) {
            status.cancelled = m_shared->cancelledSince(*group, start);
            co_return status;
        }
        if (status.cardPresent())
            co_return status;
        // Passing the last state seen makes the worker return only at a change from it.
        quint32 previous = status.eventState;
        for (;;) {
            if (m_shared->cancelledSince(*group, start))
                co_return ReaderStatus::abortedStatus(true);
            // Each iteration starts a new worker thread, which returns at the next change, not
            // only at insertion.
            ReaderStatus next = co_await backgroundWait(group, start, readerName, previous);
            if (next.aborted || next.cardPresent())
                co_return next;
            // Example: the worker returns with eventState equal to previous, so the loop sleeps
            // 200 ms before starting another.
            if (next.eventState == previous)
                co_await engine::Clock::instance().sleep(kUnchangedPause);
            previous = next.eventState;
        }
    } catch (const PcscException& e) {
        // Codes that end a wait become an aborted status below. Exceptions without a code, and
        // other codes, go to the caller.
        if (!e.code() || !PcscException::endsWait(*e.code()))
            throw;
    }
    co_return ReaderStatus::abortedStatus(m_shared->cancelledSince(*group, start));
}

QCoro::Task<ReaderStatus> PcscLinux::waitForCardRemoved(
    ContextHandle context, QByteArray readerName, std::optional<quint32> seenState)
{
    const auto group = m_shared->group(context);
    const quint64 start = m_shared->generation(*group);
    try {
        const auto first = m_binding.getStatusChange(context, readerName, 0, 0);
        ReaderStatus status = first.value_or(ReaderStatus {});
        if (status.aborted) {
            status.cancelled = m_shared->cancelledSince(*group, start);
            co_return status;
        }
        // No PRESENT bit means the card is already gone.
        if ((status.eventState & kStatePresent) == 0)
            co_return status;
        // The card seen was lifted already; the one there now is another (or the same laid again).
        if (seenState && cardEventCounter(status.eventState) != cardEventCounter(*seenState))
            co_return status;
        if (m_shared->cancelledSince(*group, start))
            co_return ReaderStatus::abortedStatus(true);
        // Returns at the reader's next change, whatever it is.
        co_return co_await backgroundWait(group, start, readerName, status.eventState);
    } catch (const PcscException& e) {
        if (!e.code() || !PcscException::endsWait(*e.code()))
            throw;
    }
    co_return ReaderStatus::abortedStatus(m_shared->cancelledSince(*group, start));
}

void PcscLinux::cancel(ContextHandle context) noexcept
{
    // Swallows anything from locking or copying, to keep the noexcept promise.
    try {
        for (SCARDCONTEXT worker : m_shared->cancelGroup(context))
            SCardCancel(worker);
    } catch (...) {
    }
}

quint64 PcscLinux::backgroundWaitsStarted() const
{
    return m_shared->started.load();
}

QCoro::Task<ReaderStatus> PcscLinux::backgroundWait(
    std::shared_ptr<WaitGroup> group, quint64 startGeneration, QByteArray readerName, quint32 currentState)
{
    QPromise<Outcome> promise;
    QFuture<Outcome> future = promise.future();
    promise.start();
    {
        std::lock_guard lock(m_shared->mutex);
        // Counted under the mutex before the thread exists, so the destructor never sees zero
        // while a worker is being launched.
        ++m_shared->workers;
    }
    ++m_shared->started;
    // Shared and group are captured by shared pointer, so the thread keeps both alive if the
    // coroutine or the platform goes away first.
    std::thread([shared = m_shared, group, startGeneration, readerName, currentState,
                    promise = std::move(promise)]() mutable {
        promise.addResult(runWait(*shared, *group, startGeneration, readerName, currentState));
        promise.finish();
        shared->workerFinished();
    }).detach();
    const Outcome outcome = co_await future;
    // A worker's error is rethrown here, on the event loop.
    if (outcome.error)
        throw *outcome.error;
    co_return outcome.status;
}

} // namespace pcsc
