/*
 * Shared setup for the auth tests. It makes hashing cheap and drives QCoro tasks to their end in a
 * local event loop, rethrowing their exceptions. Helpers pull out an AuthException's code or the
 * exception itself, and StateRecorder collects the events of an auth-state subscription. AuthTest
 * owns a virtual clock, a temporary directory and an AuthService on that directory. restart()
 * rebuilds the service to mimic a new app run on the same files.
 */
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "platform/auth/auth.h"
#include "support/virtual_clock.h"

namespace authtest {

constexpr auto kAdmin = "224620000001@korvana.local";
constexpr auto kCashier = "224620000002@korvana.local";
constexpr auto kPassword = "Secret-Pass-42";

inline auth::AuthService::Options cheapHashing()
{
    auth::AuthService::Options options;
    options.opsLimit = 1; // libsodium's minimum: the tests check behaviour, not cost
    options.memLimit = 8192;
    return options;
}

// QCoro::waitFor never returns when the task throws, so every wait goes through here.
template<class T> QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error)
{
    try {
        result = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr& error)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

// Runs the task through settle and then rethrows any captured exception. When no exception came
// back, result was set by settle, so dereferencing it is valid.
template<class T> T wait(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(settle(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor(settle(std::move(task), result, error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

// Returns the code of the AuthException thrown, or "(no error)" if nothing was thrown. Any other
// exception type passes through to the test.
template<class T> QString codeOf(QCoro::Task<T>&& task)
{
    try {
        wait(std::move(task));
    } catch (const auth::AuthException& e) {
        return e.code();
    }
    return QStringLiteral("(no error)");
}

// If the task succeeds, the missing error is recorded as a test failure. An exception built from
// "none" is then returned so the test can go on.
template<class T> auth::AuthException errorOf(QCoro::Task<T>&& task)
{
    try {
        wait(std::move(task));
    } catch (const auth::AuthException& e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return auth::AuthException(QStringLiteral("none"), {});
}

// Collects the events of one auth-state stream.
struct StateRecorder {
    std::vector<std::optional<auth::User>> events;
    // Events stop arriving once this subscription is cancelled.
    engine::Subscription subscription;

    explicit StateRecorder(auth::Auth& auth)
    {
        // The callback captures this, so the recorder must stay where it is while subscribed.
        subscription = auth.authStateChanges([this](const std::optional<auth::User>& user) { events.push_back(user); });
    }
    // Blocks on the real event loop until count events have arrived. It never returns if fewer
    // come. It then runs the virtual clock's queued events.
    void waitForEvents(std::size_t count)
    {
        while (events.size() < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        testsupport::VirtualClock::processEvents();
    }
};

class AuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary directory must exist before the service is built.
        ASSERT_TRUE(m_dir.isValid());
        restart();
    }

    // A new service on the same directory, as after a restart of the app.
    auth::AuthService& restart()
    {
        // The old service is destroyed before the new one is built, so two services never hold the
        // files at once.
        m_service.reset();
        m_service = std::make_unique<auth::AuthService>(m_dir.path() + "/data", cheapHashing());
        return *m_service;
    }

    auth::User createAccount(const QString& email, const QString& password = kPassword)
    {
        return wait(m_service->createAccount(email, password));
    }

    auth::Auth& defaultAuth() { return m_service->instance(); }

    // The first event of a new subscription is the state the instance knows at that moment,
    // including a stored session read at start.
    std::optional<auth::User> knownUser(auth::Auth& auth)
    {
        StateRecorder recorder(auth);
        recorder.waitForEvents(1);
        return recorder.events.front();
    }

    // Members are destroyed in reverse order, so the service goes first, then the directory, then
    // the clock.
    testsupport::VirtualClock m_clock;
    QTemporaryDir m_dir;
    std::unique_ptr<auth::AuthService> m_service;
};

} // namespace authtest
