#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/clock.h"
#include "pcsc/pcsc_types.h"
#include "utils/nfc_reader_feedback.h"
#include "utils/sport_nfc.h"

namespace asynctools {
class Event;
}
namespace engine {
class MethodEndpoint;
}

// The card-reader service: owns the PC/SC context and the chosen reader, keeps them alive across
// unplugging and service restarts, follows the reader's USB notifications, runs the
// access-control loop and serves the manual card reads. Shows nothing but the access notices;
// every PC/SC failure is retried or repaired. Everything runs on the event loop; the only
// parallelism is the PC/SC layer's background status wait.
class NfcManager {
public:
    // The process's service. Tests build instances of their own, and may put one in its place
    // for the screens (null gives the process's own back).
    static NfcManager& instance();
    static void setInstance(NfcManager* manager);
    NfcManager();
    ~NfcManager();
    NfcManager(const NfcManager&) = delete;
    NfcManager& operator=(const NfcManager&) = delete;

    // The first call since creation or dispose subscribes to the USB notifications and sets up
    // the context; with continuousAccess the access-control loop then runs.
    QCoro::Task<> start(bool continuousAccess = true);
    // Stops every loop and wait and releases the context.
    QCoro::Task<> dispose();

    QCoro::Task<> startContinuousAccess();
    // Starts a card operation that pauses the loop and reads until a card was read for the mode,
    // or the operation is ended (none). The operation lasts until cancelActiveSession.
    QCoro::Task<std::optional<NfcCardResult>> readCard(NfcReadMode mode, bool waitForRemove = false);
    // Ends the current card operation; the loop resumes once the card has been lifted.
    QCoro::Task<> cancelActiveSession();
    // Writes the member's name, telephone and end date onto the card with that identifier, in a
    // card operation of its own (the caller ends its own first). False when the card was not
    // written; afterwards the loop waits for the card to be lifted.
    QCoro::Task<bool> writeMemberOnCard(
        QDateTime end, QString nom, QString prenom, std::optional<QString> telephone, QString uid);

    // State, for the screens and the tests.
    bool started() const { return m_started; }
    bool disposed() const { return m_disposed; }
    bool usable() const { return m_contextHandle.has_value() && m_readerName.has_value(); }
    std::optional<pcsc::ContextHandle> contextHandle() const { return m_contextHandle; }
    std::optional<QByteArray> readerName() const { return m_readerName; }
    bool accessLoopEnabled() const { return m_accessLoopEnabled; }
    bool accessLoopRunning() const { return m_accessLoopRunning; }
    bool paused() const { return m_paused; }
    bool busy() const { return m_busy; }
    bool usbListening() const { return m_usbListening; }
    std::optional<qint64> sessionToken() const { return m_sessionToken; }
    bool waitRemovalBeforeAccess() const { return m_waitRemovalBeforeAccess; }
    std::chrono::milliseconds reconnectDelay() const { return m_reconnectDelay; }
    bool reconnectPending() const { return m_reconnectTimer != nullptr; }
    // No task of the service is running any more (after dispose, once its waits have ended):
    // neither the loop nor a manual read or card write.
    bool idle() const { return m_activeTasks == 0; }

    // The reader to use among those listed: "picc", then "ACR122", then the first.
    static QByteArray _pickReader(const QList<QByteArray>& readers);
    // A USB device text that designates the card reader.
    static bool _isReaderDevice(const QString& description);
    // The delay after `previous`: times 1.5, rounded, kept within 3 s to 30 s.
    static std::chrono::milliseconds _nextReconnectDelay(std::chrono::milliseconds previous);
    static bool _isSessionCancel(const QString& text);

    static constexpr std::chrono::milliseconds kInitialReconnectDelay { 3000 };

private:
    // The card write (member record) is a card operation of its own, built on the internals below.
    friend class NfcCardWriter;

    // Holds the exclusive card lock for a scope.
    class LockGuard {
    public:
        explicit LockGuard(NfcManager* manager) : m_manager(manager) { }
        ~LockGuard() { m_manager->m_busy = false; }
        LockGuard(const LockGuard&) = delete;
        LockGuard& operator=(const LockGuard&) = delete;

    private:
        NfcManager* m_manager;
    };
    class WaitMark;

    // Context and reader.
    QCoro::Task<> _ensureContext(bool force = false);
    QCoro::Task<bool> _refreshReaders();
    QCoro::Task<> _releaseContext();
    QCoro::Task<> releaseQuietly(pcsc::ContextHandle context);
    void _scheduleReconnect();
    void onReconnectTimer(quint64 generation);

    // USB notifications.
    void subscribeUsb();
    QCoro::Task<> onUsbAttach(QString description);
    void onUsbDetach(const QString& description);

    // The loop and the reads.
    void startLoop();
    QCoro::Task<> _continuousLoop();
    QCoro::Task<bool> acquireLock();
    QCoro::Task<std::optional<NfcCardResult>> _readOnce(NfcReadMode mode, bool waitForRemove, bool loopRead);
    QCoro::Task<bool> _waitForCardPresentSafe(bool loopRead);
    QCoro::Task<bool> _pollUntilCardPresent(bool loopRead);
    QCoro::Task<std::optional<pcsc::CardStruct>> _connectWithRetry();
    QCoro::Task<QByteArray> _transmitWithRetry(pcsc::CardStruct card, QByteArray command);
    QCoro::Task<> _safeDisconnect(pcsc::CardStruct card);
    // Until the card on the reader is gone, or the read must give way.
    QCoro::Task<> _safeWaitRemoved(bool loopRead);
    QCoro::Task<bool> sameCardStillThere();
    bool _isDebounced(const QString& uid) const;
    static NfcFeedbackKind _feedbackKindForAccess(const std::optional<Abonnement>& abonnement);
    QCoro::Task<> _applyAccessFeedback(
        std::optional<Abonnement> abonnement, pcsc::CardStruct card, NfcFeedbackKind kind, bool loopRead);
    void _announceAccess(const std::optional<Abonnement>& abonnement, NfcFeedbackKind kind);
    QCoro::Task<> _recoverFromError(QString text, bool missingValue);
    QCoro::Task<> _interruptPendingWait();
    // A card operation ends: the loop's next access check first waits until the card lying on
    // the reader now, if any, has been lifted.
    QCoro::Task<> _holdCardLyingNow();
    QCoro::Task<bool> _playFeedback(pcsc::CardStruct card, NfcFeedbackKind kind);
    QCoro::Task<> _ackAndRelease(pcsc::CardStruct card);

    // Counts a running operation for idle() while it lives.
    class TaskMark {
    public:
        explicit TaskMark(NfcManager& manager) : m_manager(manager) { ++m_manager.m_activeTasks; }
        ~TaskMark() { --m_manager.m_activeTasks; }
        TaskMark(const TaskMark&) = delete;
        TaskMark& operator=(const TaskMark&) = delete;

    private:
        NfcManager& m_manager;
    };

    // Runs a task nobody waits for, counted so that teardown can tell when all have ended.
    void spawn(QCoro::Task<> task);
    // Waits (bounded) until no status wait of ours is pending on the context.
    QCoro::Task<> drainWaits(pcsc::ContextHandle context);
    bool yielding(bool loopRead) const { return loopRead && m_paused; }
    qint64 newToken();
    static engine::Clock& clock() { return engine::Clock::instance(); }

    std::optional<pcsc::ContextHandle> m_contextHandle;
    std::optional<QByteArray> m_readerName;
    bool m_usbListening = false;
    bool m_started = false;
    bool m_accessLoopEnabled = false;
    bool m_accessLoopRunning = false;
    bool m_paused = false;
    bool m_busy = false;
    bool m_disposed = false;
    bool m_initialising = false;
    std::optional<qint64> m_sessionToken;
    qint64 m_lastToken = 0;
    bool m_waitRemovalBeforeAccess = false;
    // A sale's look-up failed: the card is read again only after it was lifted.
    bool m_waitRemovalBeforeSale = false;
    // The reader's state when a read last found a card by waiting for it, or when a card
    // operation ended; none when it is not known. A removal wait compares its card event counter
    // with the reader's.
    std::optional<quint32> m_cardSeenState;
    std::unique_ptr<engine::TimerHandle> m_reconnectTimer;
    quint64 m_reconnectGeneration = 0;
    std::chrono::milliseconds m_reconnectDelay = kInitialReconnectDelay;
    std::optional<QString> m_lastUid;
    std::optional<qint64> m_lastUidAtUs;

    engine::MethodEndpoint* m_usbEndpoint = nullptr;
    int m_activeTasks = 0;
    std::map<pcsc::ContextHandle, int> m_pendingWaits;
    std::map<pcsc::ContextHandle, std::vector<std::shared_ptr<asynctools::Event>>> m_drainers;
    // Handed to callbacks that may outlive the service (the USB channel's handler).
    std::shared_ptr<NfcManager*> m_self;
};
