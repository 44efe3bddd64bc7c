#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "engine/serial_worker.h"
#include "platform/auth/store.h"

namespace auth {

// Where the sign-in service's accounts and sessions are: the Store's calls by instance name,
// as tasks on the event loop. Failures are AuthException; a backend that talks to a server also
// fails docdb::Error "unavailable" while it can't reach it.
class Backend : public std::enable_shared_from_this<Backend> {
public:
    virtual ~Backend() = default;

    virtual QString path() const = 0;

    virtual QCoro::Task<Session> signIn(QString instance, QString email, QString password, qint64 nowUs) = 0;
    virtual QCoro::Task<Session> createAccount(
        std::optional<QString> instance, QString email, QString password, qint64 nowUs)
        = 0;
    virtual QCoro::Task<qint64> reauthenticate(
        QString instance, QString uid, QString email, QString password, qint64 nowUs)
        = 0;
    virtual QCoro::Task<> changePassword(QString instance, QString uid, QString newPassword) = 0;
    virtual QCoro::Task<> deleteSession(QString instance) = 0;
    virtual QCoro::Task<std::optional<Session>> restoreSession(QString instance) = 0;
    virtual QCoro::Task<IssuedToken> issueToken(QString instance, QString uid, qint64 nowUs) = 0;

    virtual QCoro::Task<std::optional<User>> getUser(QString uid) = 0;
    virtual QCoro::Task<std::optional<User>> findUserByEmail(QString email) = 0;
    virtual QCoro::Task<bool> setDisabled(QString uid, bool disabled) = 0;
    virtual QCoro::Task<bool> setPassword(QString uid, QString newPassword) = 0;
    virtual QCoro::Task<std::optional<QString>> removeUserByEmail(QString email) = 0;
    virtual QCoro::Task<QString> verifyIdToken(QString token, qint64 nowUs) = 0;

    // Told when the backend finds, on its own, that the session of an instance has ended (the
    // account's uid given), so that the service signs that instance out.
    void setSessionEndedListener(std::function<void(const QString& instance, const QString& uid)> listener)
    {
        m_sessionEnded = std::move(listener);
    }

protected:
    void sessionEnded(const QString& instance, const QString& uid)
    {
        if (m_sessionEnded)
            m_sessionEnded(instance, uid);
    }

private:
    std::function<void(const QString&, const QString&)> m_sessionEnded;
};

// The accounts file of this machine and the one worker thread that runs its calls in order, off
// the event loop.
class LocalBackend : public Backend {
public:
    LocalBackend(const QString& directory, unsigned long long opsLimit, std::size_t memLimit) :
        m_store(std::make_shared<Store>(directory, opsLimit, memLimit))
    {
    }

    QString path() const override { return m_store->path(); }

    QCoro::Task<Session> signIn(QString instance, QString email, QString password, qint64 nowUs) override;
    QCoro::Task<Session> createAccount(
        std::optional<QString> instance, QString email, QString password, qint64 nowUs) override;
    QCoro::Task<qint64> reauthenticate(
        QString instance, QString uid, QString email, QString password, qint64 nowUs) override;
    QCoro::Task<> changePassword(QString instance, QString uid, QString newPassword) override;
    QCoro::Task<> deleteSession(QString instance) override;
    QCoro::Task<std::optional<Session>> restoreSession(QString instance) override;
    QCoro::Task<IssuedToken> issueToken(QString instance, QString uid, qint64 nowUs) override;
    QCoro::Task<std::optional<User>> getUser(QString uid) override;
    QCoro::Task<std::optional<User>> findUserByEmail(QString email) override;
    QCoro::Task<bool> setDisabled(QString uid, bool disabled) override;
    QCoro::Task<bool> setPassword(QString uid, QString newPassword) override;
    QCoro::Task<std::optional<QString>> removeUserByEmail(QString email) override;
    QCoro::Task<QString> verifyIdToken(QString token, qint64 nowUs) override;

    // Runs fn(store) on the worker and resumes the caller on the event loop with its result
    // or its exception; the backend lives until then.
    template<class F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F, Store&>>
    {
        return run(std::static_pointer_cast<LocalBackend>(shared_from_this()), std::move(fn));
    }

private:
    template<class F>
    static auto run(std::shared_ptr<LocalBackend> self, F fn) -> QCoro::Task<std::invoke_result_t<F, Store&>>
    {
        using R = std::invoke_result_t<F, Store&>;
        auto store = self->m_store;
        auto task = self->m_worker.run([store, fn = std::move(fn)]() mutable -> R { return fn(*store); });
        if constexpr (std::is_void_v<R>)
            co_await task;
        else
            co_return co_await task;
    }

    std::shared_ptr<Store> m_store;
    engine::SerialWorker m_worker;
};

} // namespace auth
