/*
 * Keeps one PC/SC context and one chosen reader for the service, and drives everything that talks
 * to the reader. That covers setting up the context and re-establishing it with a growing delay,
 * following USB plug events, and the continuous access loop. The loop reads each presented card,
 * looks up its subscription and answers with a reader signal and an on-screen message. It also
 * covers one-off card operations through readCard and writeMemberOnCard. These parts share m_busy
 * as a polled lock, m_paused and m_sessionToken through which an operation takes the reader from
 * the loop, and m_pendingWaits with m_drainers so that a context is released only after its status
 * waits have ended. start comes before any read, and dispose ends the loop and releases the
 * context.
 */
#include "utils/nfc_manager.h"

#include <QCoreApplication>
#include <QDebug>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app_services.h"
#include "engine/method_channel.h"
#include "engine/service_names.h"
#include "models/async_tools.h"
#include "navigator.h"
#include "pcsc/pcsc.h"
#include "pcsc/pcsc_exception.h"
#include "utils/form_builder.h"
#include "utils/nfc_card_writer.h"
#include "utils/nfc_pcsc_cancel.h"

using namespace std::chrono_literals;
using pcsc::CardStruct;
using pcsc::ContextHandle;
using pcsc::Pcsc;

namespace {

// Errors are told apart by the PC/SC error names found as substrings of the exception text.
bool has(const QString& text, const char* name)
{
    return text.contains(QLatin1String(name));
}

// True when any of the names appears in the text.
template<class... Names> bool hasAny(const QString& text, Names... names)
{
    return (has(text, names) || ...);
}

// A UID read again within 2 s of the previous read gets the alreadyHandled signal instead of a
// second look-up.
constexpr auto kDebounce = 2000ms;
// Caps how long drainWaits holds up a release.
constexpr auto kDrainLimit = 2000ms;

// The outcome of a look-up, kept so that two look-ups can be awaited side by side.
template<class T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Keeps either the value or the exception, so that an error from the first look-up is held until
// the second has been awaited too.
template<class T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace

// Counts one status wait of ours pending on a context.
class NfcManager::WaitMark {
public:
    // Marks nest by counting, so two waits on one context give a count of 2.
    WaitMark(NfcManager* manager, ContextHandle context) : m_manager(manager), m_context(context)
    {
        ++m_manager->m_pendingWaits[context];
    }
    // Only the last mark on a context ends the drain. It erases the count and sets every event
    // that drainWaits registered for that context, which lets their releases go on.
    ~WaitMark()
    {
        auto it = m_manager->m_pendingWaits.find(m_context);
        if (it == m_manager->m_pendingWaits.end() || --it->second > 0)
            return;
        m_manager->m_pendingWaits.erase(it);
        auto drainers = m_manager->m_drainers.extract(m_context);
        if (!drainers.empty())
            for (const auto& event : drainers.mapped())
                event->set();
    }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;

private:
    NfcManager* m_manager;
    ContextHandle m_context;
};

namespace {
NfcManager* g_instance = nullptr;
}

// A manager given to setInstance wins. Otherwise a function-local static is created once, on first
// use.
NfcManager& NfcManager::instance()
{
    if (g_instance)
        return *g_instance;
    static NfcManager manager;
    return manager;
}

void NfcManager::setInstance(NfcManager* manager)
{
    g_instance = manager;
}

// m_self holds a pointer to this manager, and timers and handlers keep only weak copies of it.
// Once the destructor resets m_self, their lock() fails and they do nothing.
NfcManager::NfcManager() : m_self(std::make_shared<NfcManager*>(this)) { }

NfcManager::~NfcManager()
{
    // The timer goes first, so no reconnect is started while m_self still lives.
    m_reconnectTimer.reset();
    m_self.reset();
}

// ---------------------------------------------------------------------------------------------
// Start and disposal

QCoro::Task<> NfcManager::start(bool continuousAccess)
{
    // The set-up runs only on the first call after construction or after dispose. Later calls can
    // still start the loop.
    if (!m_started) {
        m_started = true;
        m_disposed = false;
        subscribeUsb();
        co_await _ensureContext();
    }
    if (continuousAccess)
        co_await startContinuousAccess();
}

QCoro::Task<> NfcManager::dispose()
{
    m_disposed = true;
    // Clearing the enable flag ends the loop at its next check. Bumping the generation makes any
    // reconnect callback already queued find itself stale.
    m_accessLoopEnabled = false;
    m_paused = false;
    m_reconnectTimer.reset();
    ++m_reconnectGeneration;
    co_await _releaseContext();
    // Cleared last, so that the next start runs the whole set-up again.
    m_started = false;
}

// ---------------------------------------------------------------------------------------------
// Context and reader

QCoro::Task<> NfcManager::_ensureContext(bool force)
{
    // Returns when the context is usable and force is not set, while another set-up runs
    // (m_initialising keeps two from overlapping), or after dispose.
    if (!(force || !usable()) || m_initialising || m_disposed)
        co_return;
    m_initialising = true;
    // A set-up that is running replaces any reconnect already scheduled.
    m_reconnectTimer.reset();
    ++m_reconnectGeneration;
    // The old context leaves the members before its release is awaited, so nothing started in the
    // meantime uses it.
    if (m_contextHandle) {
        const ContextHandle old = *m_contextHandle;
        m_contextHandle.reset();
        m_readerName.reset();
        co_await releaseQuietly(old);
    }
    bool established = false;
    try {
        const ContextHandle context = co_await Pcsc::establishContext();
        m_contextHandle = context;
        established = true;
    } catch (const std::exception&) {
        m_contextHandle.reset();
        m_readerName.reset();
    }
    if (established) {
        co_await clock().sleep(40ms);
        // dispose may have run during the 40 ms wait or while the context was being established.
        if (m_disposed) {
            // A dispose during the set-up must not leave a context behind.
            m_initialising = false;
            co_await _releaseContext();
            co_return;
        }
        // If no reader is listed or the listing fails, the context is kept but a reconnect is
        // still scheduled.
        if (!co_await _refreshReaders()) {
            _scheduleReconnect();
            m_initialising = false;
            co_return;
        }
        // Only a full success resets the back-off.
        m_reconnectDelay = kInitialReconnectDelay;
    } else {
        _scheduleReconnect();
    }
    m_initialising = false;
}

QCoro::Task<bool> NfcManager::_refreshReaders()
{
    // Returns false when there is no context, when the listing throws (the reader name is then
    // kept) or when no reader is listed (the name is cleared).
    if (!m_contextHandle)
        co_return false;
    QList<QByteArray> readers;
    try {
        readers = co_await Pcsc::listReaders(*m_contextHandle);
    } catch (const std::exception&) {
        co_return false;
    }
    if (readers.isEmpty()) {
        m_readerName.reset();
        co_return false;
    }
    m_readerName = _pickReader(readers);
    co_return true;
}

// Example: from "Reader A 00" and "Reader B PICC 01" the second is picked. If no name contains
// "picc" or "ACR122", the first is picked; an empty list gives an empty name.
QByteArray NfcManager::_pickReader(const QList<QByteArray>& readers)
{
    // Names are bytes as PC/SC gave them; only the ASCII letters are folded.
    for (const QByteArray& name : readers)
        if (name.toLower().contains("picc"))
            return name;
    for (const QByteArray& name : readers)
        if (name.toUpper().contains("ACR122"))
            return name;
    return readers.isEmpty() ? QByteArray() : readers.first();
}

QCoro::Task<> NfcManager::_releaseContext()
{
    // The members are cleared before the release is awaited, so usable() is false during it.
    const std::optional<ContextHandle> old = m_contextHandle;
    m_contextHandle.reset();
    m_readerName.reset();
    if (old)
        co_await releaseQuietly(*old);
}

QCoro::Task<> NfcManager::releaseQuietly(ContextHandle context)
{
    // pcsc-lite must not see a context released under a wait still pending on it: break the
    // waits first and let them end.
    pcscCancel(context);
    co_await drainWaits(context);
    // A release that fails is ignored, since the members already show no context.
    try {
        co_await Pcsc::releaseContext(context);
    } catch (const std::exception&) {
    }
}

QCoro::Task<> NfcManager::drainWaits(ContextHandle context)
{
    // With nothing pending, the release goes ahead at once. Otherwise the event is set by the last
    // WaitMark on this context or by the timer after 2 s, whichever comes first.
    if (!m_pendingWaits.contains(context))
        co_return;
    auto done = std::make_shared<asynctools::Event>();
    m_drainers[context].push_back(done);
    // Bounded, so that a wait that ignores the cancel cannot hold a release up forever.
    std::unique_ptr<engine::TimerHandle> limit = clock().callAfter(kDrainLimit, [done] { done->set(); });
    co_await done->wait();
}

std::chrono::milliseconds NfcManager::_nextReconnectDelay(std::chrono::milliseconds previous)
{
    // Each delay is 1.5 times the last, rounded and then clamped to between 3 and 30 s. Example:
    // 3000 → 4500 → 6750 → 10125 → 15188 → 22782 → 30000, where 34173 was clamped. Any value under
    // 2000 gives 3000.
    const qint64 next = std::llround(static_cast<double>(previous.count()) * 1.5);
    return std::chrono::milliseconds(std::clamp<qint64>(next, 3000, 30000));
}

void NfcManager::_scheduleReconnect()
{
    if (m_disposed)
        return;
    // Each schedule gets a new generation, and only the callback carrying the latest one acts. An
    // older timer that still fires is ignored.
    const quint64 generation = ++m_reconnectGeneration;
    std::weak_ptr<NfcManager*> self = m_self;
    m_reconnectTimer = clock().callAfter(m_reconnectDelay, [self, generation] {
        // Leave the timer's own callback before anything replaces the timer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation] {
                if (auto alive = self.lock())
                    (*alive)->onReconnectTimer(generation);
            },
            Qt::QueuedConnection);
    });
    // The delay grows with each schedule and returns to kInitialReconnectDelay only after a
    // successful set-up or a reader being plugged in.
    m_reconnectDelay = _nextReconnectDelay(m_reconnectDelay);
}

void NfcManager::onReconnectTimer(quint64 generation)
{
    // A stale timer, from before a later schedule, set-up or dispose.
    if (generation != m_reconnectGeneration)
        return;
    m_reconnectTimer.reset();
    // Forced, since the point is a fresh context even if the old one still looks usable.
    if (!m_disposed)
        spawn(_ensureContext(true));
}

// ---------------------------------------------------------------------------------------------
// USB notifications

bool NfcManager::_isReaderDevice(const QString& description)
{
    return description.contains(QLatin1String("ACR122U")) || description.contains(QLatin1String("VID_072F"));
}

void NfcManager::subscribeUsb()
{
    // The handler is installed only once. If the channel look-up fails, m_usbListening stays
    // false, so a later start after dispose tries again.
    if (m_usbListening)
        return;
    engine::MethodEndpoint* endpoint = nullptr;
    try {
        endpoint = &app::registry().channel(engine::services::kUsbChannel).app();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Erreur lors du démarrage de l'écoute des périphériques USB : ")
                + QString::fromUtf8(e.what());
        return;
    }
    m_usbListening = true;
    m_usbEndpoint = endpoint;
    std::weak_ptr<NfcManager*> self = m_self;
    // The attach handler is spawned because it sleeps and sets up a context; the detach handler
    // runs at once. Any other method is ignored, and the reply is always an empty QVariant.
    endpoint->setMethodCallHandler([self](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
        auto alive = self.lock();
        if (!alive)
            co_return QVariant();
        NfcManager* manager = *alive;
        const QString description = arguments.toString();
        if (method == QLatin1String("onDeviceConnected"))
            manager->spawn(manager->onUsbAttach(description));
        else if (method == QLatin1String("onDeviceDisconnected"))
            manager->onUsbDetach(description);
        co_return QVariant();
    });
    // startListening runs in its own task. A failure there is only logged, and m_usbListening
    // stays true.
    spawn([](engine::MethodEndpoint* endpoint) -> QCoro::Task<> {
        try {
            co_await endpoint->invokeMethod(QStringLiteral("startListening"));
        } catch (const engine::PlatformException& e) {
            qWarning().noquote() << QStringLiteral("Erreur lors du démarrage de l'écoute des périphériques USB : ")
                    + e.message();
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Erreur lors du démarrage de l'écoute des périphériques USB : ")
                    + QString::fromUtf8(e.what());
        }
    }(endpoint));
}

QCoro::Task<> NfcManager::onUsbAttach(QString description)
{
    if (!_isReaderDevice(description) || m_disposed)
        co_return;
    // A reader just plugged in resets the back-off. After 1.2 s, and if not disposed, a new
    // context is forced.
    m_reconnectDelay = kInitialReconnectDelay;
    co_await clock().sleep(1200ms);
    if (m_disposed)
        co_return;
    co_await _ensureContext(true);
    // The loop is started again only if it is enabled but no longer running.
    if (m_accessLoopEnabled && !m_accessLoopRunning && !m_disposed)
        startLoop();
}

void NfcManager::onUsbDetach(const QString& description)
{
    if (!_isReaderDevice(description))
        return;
    // The release runs in the background while the reconnect is scheduled at once. After dispose,
    // _scheduleReconnect does nothing.
    m_readerName.reset();
    spawn(_releaseContext());
    _scheduleReconnect();
}

// ---------------------------------------------------------------------------------------------
// The access-control loop

QCoro::Task<> NfcManager::startContinuousAccess()
{
    m_accessLoopEnabled = true;
    // A running loop is left as it is, including any pause it is in.
    if (m_accessLoopRunning)
        co_return;
    m_paused = false;
    startLoop();
}

void NfcManager::startLoop()
{
    // Callers check m_accessLoopRunning before calling; it is set here before the loop task
    // starts.
    m_accessLoopRunning = true;
    spawn(_continuousLoop());
}

QCoro::Task<> NfcManager::_continuousLoop()
{
    try {
        // Each pass reads at most one card. Paused or setting up waits 150 ms. No usable context
        // means one set-up try, then 1 s. A reader held by another operation waits 120 ms. Losing
        // the lock to dispose ends the loop.
        while (m_accessLoopEnabled && !m_disposed) {
            if (m_paused || m_initialising) {
                co_await clock().sleep(150ms);
                continue;
            }
            if (!usable()) {
                co_await _ensureContext();
                if (!usable()) {
                    co_await clock().sleep(1000ms);
                    continue;
                }
            }
            if (m_busy || m_paused) {
                co_await clock().sleep(120ms);
                continue;
            }
            if (!co_await acquireLock())
                break;
            std::optional<NfcCardResult> result;
            {
                LockGuard guard(this);
                // Checked again once the lock is held, since an operation may have paused the loop
                // while this one waited for it.
                if (!m_paused && m_accessLoopEnabled)
                    result = co_await _readOnce(NfcReadMode::accessCheck, true, true);
            }
            if (!result && !m_paused && m_accessLoopEnabled)
                co_await clock().sleep(80ms);
        }
    } catch (...) {
        m_accessLoopRunning = false;
        throw;
    }
    m_accessLoopRunning = false;
}

QCoro::Task<bool> NfcManager::acquireLock()
{
    // m_busy is a flag polled every 40 ms, not a queue, so waiters get it in no fixed order.
    // Nothing is awaited between the last test and the set, so two coroutines cannot both take it.
    // acquireLock fails only if dispose comes during a wait; a free lock is taken even after
    // dispose.
    while (m_busy) {
        co_await clock().sleep(40ms);
        if (m_disposed)
            co_return false;
    }
    m_busy = true;
    co_return true;
}

bool NfcManager::_isSessionCancel(const QString& text)
{
    // These errors mean the wait or session was ended, or the service or handle went away, so
    // _readOnce skips _recoverFromError for them.
    return hasAny(
        text, "SCARD_E_CANCELLED", "SCARD_E_SYSTEM_CANCELLED", "SCARD_E_NO_SERVICE", "SCARD_E_INVALID_HANDLE");
}

bool NfcManager::_isDebounced(const QString& uid) const
{
    // Same UID, and less than 2000 ms (2,000,000 µs) since it was recorded.
    return m_lastUid && *m_lastUid == uid && m_lastUidAtUs
        && clock().nowUs() - *m_lastUidAtUs < std::chrono::microseconds(kDebounce).count();
}

NfcFeedbackKind NfcManager::_feedbackKindForAccess(const std::optional<Abonnement>& abonnement)
{
    if (!abonnement)
        return NfcFeedbackKind::accessUnknown;
    return abonnement->isValid() ? NfcFeedbackKind::accessGranted : NfcFeedbackKind::accessExpired;
}

QCoro::Task<std::optional<NfcCardResult>> NfcManager::_readOnce(NfcReadMode mode, bool waitForRemove, bool loopRead)
{
    if (!usable() || m_disposed)
        co_return std::nullopt;
    // A pending removal flag turns this read into a wait for the card now lying there to be
    // lifted. That card is never read; the flag is cleared and nothing is returned.
    if (mode == NfcReadMode::accessCheck && m_waitRemovalBeforeAccess) {
        co_await _safeWaitRemoved(loopRead);
        m_waitRemovalBeforeAccess = false;
        co_return std::nullopt;
    }
    if (mode == NfcReadMode::subscription && m_waitRemovalBeforeSale) {
        co_await _safeWaitRemoved(loopRead);
        m_waitRemovalBeforeSale = false;
        co_return std::nullopt;
    }

    std::optional<CardStruct> card;
    QString failure;
    bool missingValue = false;
    try {
        // After a card shows up, 40 ms pass before connecting to it.
        if (!co_await _waitForCardPresentSafe(loopRead) || m_disposed || yielding(loopRead))
            co_return std::nullopt;
        co_await clock().sleep(40ms);
        if (yielding(loopRead))
            co_return std::nullopt;
        card = co_await _connectWithRetry();
        if (!card)
            co_return std::nullopt;
        if (yielding(loopRead)) {
            co_await _safeDisconnect(*card);
            co_return std::nullopt;
        }
        const QByteArray reply = co_await _transmitWithRetry(*card, sportnfc::uidCommand());
        const QString uid = sportnfc::toHexUid(reply);
        if (uid.isEmpty()) {
            if (mode == NfcReadMode::accessCheck && !yielding(loopRead)) {
                co_await _playFeedback(*card, NfcFeedbackKind::accessUnknown);
                // Refused once: read it again only once it has been lifted, not every 1.8 s.
                if (waitForRemove)
                    co_await _safeWaitRemoved(loopRead);
            }
            co_await _safeDisconnect(*std::exchange(card, std::nullopt));
            co_return std::nullopt;
        }
        if (mode == NfcReadMode::accessCheck && _isDebounced(uid)) {
            co_await _playFeedback(*card, NfcFeedbackKind::alreadyHandled);
            if (waitForRemove)
                co_await _safeWaitRemoved(loopRead);
            co_await _safeDisconnect(*std::exchange(card, std::nullopt));
            co_return std::nullopt;
        }
        // Recorded before any look-up, so the debounce counts from this read and
        // sameCardStillThere compares against this UID.
        m_lastUid = uid;
        m_lastUidAtUs = clock().nowUs();

        NfcCardResult result;
        result.uid = uid;
        if (mode == NfcReadMode::subscription) {
            // Both look-ups start, and the card goes to _ackAndRelease, so the scan signal and
            // disconnect do not wait for them. std::exchange empties card, so no later path
            // disconnects it a second time.
            QCoro::Task<Outcome<std::optional<Abonnement>>> abonnement = capture(Abonnement::checkCardNumber(uid));
            QCoro::Task<Outcome<std::optional<Membre>>> membre = capture(Membre::checkCardNumber(uid));
            spawn(_ackAndRelease(*std::exchange(card, std::nullopt)));
            Outcome<std::optional<Abonnement>> abonnementOutcome = co_await std::move(abonnement);
            Outcome<std::optional<Membre>> membreOutcome = co_await std::move(membre);
            for (const std::exception_ptr& error : { abonnementOutcome.error, membreOutcome.error }) {
                if (error) {
                    // The card stays on the reader: read it again only once it has been lifted,
                    // not in a loop of look-ups and beeps.
                    m_waitRemovalBeforeSale = true;
                    // The rethrow happens inside this try, so a std::exception lands in the
                    // handlers below and the read returns nothing. With no error, both values are
                    // set and safe to dereference.
                    std::rethrow_exception(error);
                }
            }
            result.abonnement = *abonnementOutcome.value;
            result.membre = *membreOutcome.value;
            co_return result;
        }
        // uidOnly gives only the scan signal: no look-up and no wait for removal.
        if (mode == NfcReadMode::uidOnly) {
            co_await _playFeedback(*card, NfcFeedbackKind::scanAck);
        } else {
            if (yielding(loopRead)) {
                co_await _safeDisconnect(*std::exchange(card, std::nullopt));
                co_return std::nullopt;
            }
            // The look-up awaits, so the yielding checks on either side can drop the read before
            // any signal.
            std::optional<Abonnement> abonnement = co_await Abonnement::findLatestByCardUuid(uid);
            if (yielding(loopRead)) {
                co_await _safeDisconnect(*std::exchange(card, std::nullopt));
                co_return std::nullopt;
            }
            const NfcFeedbackKind kind = _feedbackKindForAccess(abonnement);
            co_await _applyAccessFeedback(abonnement, *card, kind, loopRead);
            if (waitForRemove)
                co_await _safeWaitRemoved(loopRead);
            result.abonnement = abonnement;
        }
        co_await _safeDisconnect(*std::exchange(card, std::nullopt));
        co_return result;
    } catch (const pcsc::PcscException& e) {
        failure = e.text();
        missingValue = e.kind() == pcsc::PcscException::Kind::MissingValue;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Cancel-type errors get no recovery. A card still held is disconnected; every path that
    // already disconnected emptied card through std::exchange.
    if (!_isSessionCancel(failure))
        co_await _recoverFromError(failure, missingValue);
    if (card)
        co_await _safeDisconnect(*card);
    co_return std::nullopt;
}

QCoro::Task<bool> NfcManager::_waitForCardPresentSafe(bool loopRead)
{
    // At most three status waits; after that the method gives up with false.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (!usable() || m_disposed || yielding(loopRead))
            co_return false;
        // Copied so the wait keeps its own context and reader. The aborted check below compares
        // with this copy, so a context already replaced is not replaced again.
        const ContextHandle context = *m_contextHandle;
        const QByteArray reader = *m_readerName;
        QString failure;
        try {
            pcsc::ReaderStatus status;
            {
                // The mark spans only the wait, so a drain on this context can end as soon as the
                // wait returns.
                WaitMark mark(this, context);
                status = co_await Pcsc::waitForCardPresent(context, reader);
            }
            if (status.aborted) {
                // Not our cancel: pcscd went away or the context died. Waiting again on it would
                // only abort again at once, so set up a fresh one.
                if (!status.cancelled && !m_disposed && m_contextHandle == context)
                    co_await _ensureContext(true);
                co_return false;
            }
            // The reader state at the card's arrival is kept for _safeWaitRemoved to compare
            // against.
            m_cardSeenState = status.eventState;
            co_return !yielding(loopRead);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (hasAny(failure, "SCARD_E_CANCELLED", "SCARD_E_SYSTEM_CANCELLED") || yielding(loopRead))
            co_return false;
        // Service errors back off 400, 800 and then 1200 ms before forcing a new context and
        // trying again.
        if (hasAny(failure, "SCARD_E_NO_SERVICE", "SCARD_E_SERVICE_STOPPED", "SCARD_E_INVALID_HANDLE")) {
            co_await clock().sleep(std::chrono::milliseconds(400 * attempt));
            if (yielding(loopRead))
                co_return false;
            co_await _ensureContext(true);
            continue;
        }
        // Reader errors refresh the reader list, or force a new context if that fails, then wait
        // 300 ms.
        if (hasAny(failure, "SCARD_E_UNKNOWN_READER", "SCARD_E_READER_UNAVAILABLE")) {
            if (!co_await _refreshReaders())
                co_await _ensureContext(true);
            co_await clock().sleep(300ms);
            continue;
        }
        // Any other error falls back to polling, and the poll's result ends this method.
        co_return co_await _pollUntilCardPresent(loopRead);
    }
    co_return false;
}

QCoro::Task<bool> NfcManager::_pollUntilCardPresent(bool loopRead)
{
    const qint64 endUs = clock().nowUs() + 8'000'000;
    while (clock().nowUs() < endUs && !m_disposed && usable() && !yielding(loopRead)) {
        QString failure;
        try {
            // A connect that succeeds means a card lies there, and it is closed at once.
            // m_cardSeenState is cleared since no status was taken, so _safeWaitRemoved will check
            // by probing.
            const CardStruct card = co_await Pcsc::cardConnect(*m_contextHandle, *m_readerName);
            co_await _safeDisconnect(card);
            m_cardSeenState.reset();
            co_return true;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // These errors refresh the reader or the context. Any other error only waits 280 ms before
        // the next connect.
        if (hasAny(failure, "SCARD_E_UNKNOWN_READER", "SCARD_E_NO_SERVICE", "SCARD_E_INVALID_HANDLE")) {
            if (!co_await _refreshReaders())
                co_await _ensureContext(true);
        }
        co_await clock().sleep(280ms);
    }
    co_return false;
}

QCoro::Task<std::optional<CardStruct>> NfcManager::_connectWithRetry()
{
    // Four connects at most. The fourth failure returns nothing without waiting.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (!usable() || m_disposed)
            co_return std::nullopt;
        QString failure;
        try {
            const CardStruct card = co_await Pcsc::cardConnect(*m_contextHandle, *m_readerName);
            co_return card;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (attempt == 4)
            break;
        if (hasAny(failure, "SCARD_E_NO_SMARTCARD", "SCARD_W_REMOVED_CARD", "SCARD_E_NOT_READY")) {
            co_await clock().sleep(70ms);
        } else if (hasAny(failure, "SCARD_E_UNKNOWN_READER", "SCARD_E_READER_UNAVAILABLE")) {
            if (!co_await _refreshReaders())
                co_await _ensureContext(true);
            co_await clock().sleep(250ms);
        } else if (hasAny(failure, "SCARD_E_NO_SERVICE", "SCARD_E_INVALID_HANDLE")) {
            co_await _ensureContext(true);
            co_await clock().sleep(350ms);
        } else {
            co_await clock().sleep(150ms);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QByteArray> NfcManager::_transmitWithRetry(CardStruct card, QByteArray command)
{
    // Only SCARD_E_NOT_TRANSACTED is retried, and not when the text also names a removed card.
    // There are three attempts 250 ms apart, and any other error is rethrown at once. Example: two
    // failures and then a reply take three attempts; a third failure is rethrown.
    for (int attempt = 1;; ++attempt) {
        try {
            QByteArray reply = co_await Pcsc::transmit(card, command);
            co_return reply;
        } catch (const std::exception& e) {
            const QString failure = QString::fromUtf8(e.what());
            if (hasAny(failure, "SCARD_W_REMOVED_CARD", "SCARD_E_NO_SMARTCARD")
                || !has(failure, "SCARD_E_NOT_TRANSACTED") || attempt == 3)
                throw;
        }
        co_await clock().sleep(250ms);
    }
}

QCoro::Task<> NfcManager::_safeDisconnect(CardStruct card)
{
    try {
        co_await Pcsc::cardDisconnect(card.hCard);
    } catch (const std::exception&) {
    }
}

QCoro::Task<> NfcManager::_safeWaitRemoved(bool loopRead)
{
    // A cancel or a newer operation that replaces m_sessionToken also ends this wait.
    const std::optional<qint64> token = m_sessionToken;
    // Someone else wants the reader, or the read's own operation was ended.
    auto ended = [&] { return !usable() || m_disposed || yielding(loopRead) || m_sessionToken != token; };
    // The state seen when the card arrived, taken once and compared against on every pass.
    const std::optional<quint32> seen = m_cardSeenState;
    bool failed = false;
    while (!ended()) {
        const ContextHandle context = *m_contextHandle;
        pcsc::ReaderStatus status;
        try {
            WaitMark mark(this, context);
            status = co_await Pcsc::waitForCardRemoved(context, *m_readerName, seen);
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed || ended())
            break;
        // The wait ends at any change of the reader's state, also when only a connection to the
        // card was opened or closed.
        if (seen && !status.aborted) {
            // The reader empty, or card events counted since: the card was lifted, and the next
            // person's card may already lie there.
            if ((status.eventState & pcsc::kStatePresent) == 0
                || pcsc::cardEventCounter(status.eventState) != pcsc::cardEventCounter(*seen))
                co_return;
        } else if (!co_await sameCardStillThere()) {
            co_return;
        }
        // The card is still there, so after 200 ms the method waits again against the same seen
        // state. Without a state, or after an aborted wait, sameCardStillThere decides.
        co_await clock().sleep(200ms);
    }
    // Only a failed wait falls back to polling. There are up to 40 connects 200 ms apart, about 8
    // s, ending as soon as a connect fails.
    if (!failed)
        co_return;
    for (int i = 0; i < 40 && usable() && !m_disposed; ++i) {
        std::optional<CardStruct> card;
        try {
            card = co_await Pcsc::cardConnect(*m_contextHandle, *m_readerName);
        } catch (const std::exception&) {
            co_return; // gone
        }
        co_await _safeDisconnect(*card);
        co_await clock().sleep(200ms);
    }
}

QCoro::Task<bool> NfcManager::sameCardStillThere()
{
    std::optional<CardStruct> card;
    try {
        card = co_await Pcsc::cardConnect(*m_contextHandle, *m_readerName);
    } catch (const std::exception&) {
        co_return false;
    }
    bool same = true;
    try {
        // A UID read that cannot be decoded still counts as the same card; only a different,
        // non-empty UID counts as another card.
        const QString uid = sportnfc::toHexUid(co_await Pcsc::transmit(*card, sportnfc::uidCommand()));
        // Another card laid in its place means this one is gone.
        same = !m_lastUid || uid.isEmpty() || uid == *m_lastUid;
    } catch (const std::exception& e) {
        // Any other transmit error keeps the card counted as present.
        same = !hasAny(QString::fromUtf8(e.what()), "SCARD_W_REMOVED_CARD", "SCARD_E_NO_SMARTCARD");
    }
    co_await _safeDisconnect(*card);
    co_return same;
}

QCoro::Task<> NfcManager::_applyAccessFeedback(
    std::optional<Abonnement> abonnement, CardStruct card, NfcFeedbackKind kind, bool loopRead)
{
    if (yielding(loopRead))
        co_return;
    // The on-screen message is given before the signal's result is awaited. A signal that failed
    // to send is played once more over a new connection, which is then closed. The caller's own
    // connection is left for the caller.
    QCoro::Task<bool> playing = _playFeedback(card, kind);
    _announceAccess(abonnement, kind);
    if (co_await std::move(playing) || yielding(loopRead))
        co_return;
    const std::optional<CardStruct> again = co_await _connectWithRetry();
    if (!again)
        co_return;
    co_await _playFeedback(*again, kind);
    co_await _safeDisconnect(*again);
}

void NfcManager::_announceAccess(const std::optional<Abonnement>& abonnement, NfcFeedbackKind kind)
{
    // Without a navigator there is no message and no presence mark either.
    if (!Navigator::global())
        return;
    switch (kind) {
    case NfcFeedbackKind::accessGranted:
        // A granted signal without a subscription shows nothing.
        if (!abonnement)
            return;
        MakeForm::successMessage(QStringLiteral("Cet abonnement est valide."), QStringLiteral("Abonnement valide"));
        // The member copy must outlive the caller's frame.
        spawn([](Membre membre) -> QCoro::Task<> { co_await membre.marquerPresence(); }(abonnement->membre));
        return;
    case NfcFeedbackKind::accessExpired:
        MakeForm::errorMessage(QStringLiteral("L'abonnement de ce client a expiré. Veuillez l'informer de renouveler "
                                              "son abonnement pour continuer à utiliser nos services."),
            QStringLiteral("Abonnement expiré"), 5);
        return;
    case NfcFeedbackKind::accessUnknown:
        MakeForm::errorMessage(
            QStringLiteral("Aucun abonnement actif trouvé pour cette carte."), QStringLiteral("Carte non reconnue"), 4);
        return;
    default:
        return;
    }
}

QCoro::Task<> NfcManager::_recoverFromError(QString text, bool missingValue)
{
    // Card-level errors need nothing here, since the next read starts over. Errors not named in
    // this method also get nothing.
    if (hasAny(text, "SCARD_W_REMOVED_CARD", "SCARD_E_NO_SMARTCARD", "SCARD_E_NOT_TRANSACTED"))
        co_return;
    if (hasAny(text, "SCARD_E_UNKNOWN_READER", "SCARD_E_READER_UNAVAILABLE")) {
        if (!co_await _refreshReaders())
            co_await _ensureContext(true);
        co_return;
    }
    if (missingValue || hasAny(text, "SCARD_E_NO_READERS", "SCARD_E_SERVICE_STOPPED")) {
        co_await clock().sleep(500ms);
        co_await _ensureContext(true);
    }
}

QCoro::Task<> NfcManager::_interruptPendingWait()
{
    if (!m_contextHandle)
        co_return;
    // Cancels every status wait on the context, the loop's or an operation's, and gives them 30 ms
    // to return.
    pcscCancel(*m_contextHandle);
    co_await clock().sleep(30ms);
}

QCoro::Task<bool> NfcManager::_playFeedback(CardStruct card, NfcFeedbackKind kind)
{
    const NfcFeedbackPattern& pattern = NfcReaderFeedback::pattern(kind);
    try {
        // The reply is not checked; only a transmit that throws counts as a failure. The pattern's
        // wait follows a successful send.
        co_await Pcsc::transmit(card, pattern.command);
    } catch (const std::exception&) {
        co_return false;
    }
    co_await clock().sleep(pattern.wait);
    co_return true;
}

QCoro::Task<> NfcManager::_ackAndRelease(CardStruct card)
{
    co_await _playFeedback(card, NfcFeedbackKind::scanAck);
    co_await _safeDisconnect(card);
}

// ---------------------------------------------------------------------------------------------
// Card operations

qint64 NfcManager::newToken()
{
    // Two operations started within one clock tick still get tokens of their own.
    m_lastToken = std::max(clock().nowUs(), m_lastToken + 1);
    return m_lastToken;
}

QCoro::Task<std::optional<NfcCardResult>> NfcManager::readCard(NfcReadMode mode, bool waitForRemove)
{
    const TaskMark running(*this);
    // The operation exists before the service has started, so that ending it meanwhile is
    // not lost (the read would otherwise run on with the loop paused).
    const qint64 token = newToken();
    m_sessionToken = token;
    m_paused = true;
    if (!m_started)
        co_await start(false);
    // Taken before anything else runs, so the loop is restarted at the end only if it was enabled
    // when this read began.
    const bool loopWasEnabled = m_accessLoopEnabled;
    // A sale removal wait left over from an earlier read does not hold up this one.
    m_waitRemovalBeforeSale = false;
    co_await _interruptPendingWait();

    std::optional<NfcCardResult> result;
    std::exception_ptr error;
    try {
        // Reads until a card gives a result, the token is replaced by a cancel or a newer
        // operation, dispose runs, or the lock is lost. Nothing read means another try after 80
        // ms.
        for (;;) {
            if (m_sessionToken != token || m_disposed)
                break;
            co_await _ensureContext();
            if (!usable()) {
                co_await clock().sleep(150ms);
                continue;
            }
            if (!co_await acquireLock())
                break;
            std::optional<NfcCardResult> read;
            {
                LockGuard guard(this);
                // loopRead is false: the read belongs to this operation, not to the loop.
                read = co_await _readOnce(mode, waitForRemove, false);
            }
            if (m_sessionToken != token)
                break;
            if (read) {
                result = std::move(read);
                break;
            }
            co_await clock().sleep(80ms);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Only this read's own token is cleared; a newer operation keeps its token.
    if (m_sessionToken == token)
        m_sessionToken.reset();
    // The loop is restarted only when no operation holds the reader, the loop is not running, and
    // it was enabled when this read began.
    if (!m_sessionToken && !m_accessLoopRunning && loopWasEnabled && !m_disposed) {
        m_accessLoopEnabled = true;
        startLoop();
    }
    if (error)
        std::rethrow_exception(error);
    co_return std::optional<NfcCardResult>(result);
}

QCoro::Task<bool> NfcManager::writeMemberOnCard(
    QDateTime end, QString nom, QString prenom, std::optional<QString> telephone, QString uid)
{
    const TaskMark running(*this);
    // The writer lives in this frame, which stays alive until write finishes.
    NfcCardWriter writer(*this);
    co_return co_await writer.write(
        std::move(end), std::move(nom), std::move(prenom), std::move(telephone), std::move(uid));
}

QCoro::Task<> NfcManager::cancelActiveSession()
{
    // Clearing the token makes any running operation's loop and removal wait end. The card lying
    // there is then held, the waits are broken, and the loop is unpaused.
    m_sessionToken.reset();
    co_await _holdCardLyingNow();
    co_await _interruptPendingWait();
    m_paused = false;
}

QCoro::Task<> NfcManager::_holdCardLyingNow()
{
    m_waitRemovalBeforeAccess = true;
    // Taken now, not when the operation's read found its card: a card laid since, while the
    // operation kept the loop paused, must be lifted too before the loop handles it.
    std::optional<quint32> state;
    if (usable() && !m_disposed) {
        try {
            const pcsc::ReaderStatus status = co_await Pcsc::readerStatus(*m_contextHandle, *m_readerName);
            if (!status.aborted)
                state = status.eventState;
        } catch (const std::exception&) {
        }
    }
    // The state is left empty when there is no usable context or the status fails. The removal
    // wait then checks by probing the card.
    m_cardSeenState = state;
}

void NfcManager::spawn(QCoro::Task<> task)
{
    // Counts spawned tasks still running. The count drops once the task ends, whether it threw or
    // not, and any exception is dropped.
    ++m_activeTasks;
    [](NfcManager* manager, QCoro::Task<> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        --manager->m_activeTasks;
    }(this, std::move(task));
}
