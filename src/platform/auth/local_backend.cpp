/*
 * Adapts each Backend call to the local Store. Every method copies its arguments into a lambda and
 * hands it to run, which runs it on the serial worker and resumes the caller on the event loop
 * with the Store's result or exception. Since the lambdas own their copies of the strings, the
 * caller's values may change or go away before the worker reaches the call.
 */
#include "platform/auth/backend.h"

namespace auth {

QCoro::Task<Session> LocalBackend::signIn(QString instance, QString email, QString password, qint64 nowUs)
{
    // The time is taken by the caller and passed through, so a call that waits in the worker's
    // queue is still judged at the moment it was asked.
    return run([instance, email, password, nowUs](Store& s) { return s.signIn(instance, email, password, nowUs); });
}

QCoro::Task<Session> LocalBackend::createAccount(
    std::optional<QString> instance, QString email, QString password, qint64 nowUs)
{
    return run(
        [instance, email, password, nowUs](Store& s) { return s.createAccount(instance, email, password, nowUs); });
}

QCoro::Task<qint64> LocalBackend::reauthenticate(
    QString instance, QString uid, QString email, QString password, qint64 nowUs)
{
    return run([instance, uid, email, password, nowUs](
                   Store& s) { return s.reauthenticate(instance, uid, email, password, nowUs); });
}

QCoro::Task<> LocalBackend::changePassword(QString instance, QString uid, QString newPassword)
{
    // The lambda returns nothing, so run takes its void branch and only awaits: the Task<> ends
    // once the worker has finished the change, or rethrows what the Store threw.
    return run([instance, uid, newPassword](Store& s) { s.changePassword(instance, uid, newPassword); });
}

QCoro::Task<> LocalBackend::deleteSession(QString instance)
{
    // An instance with no session is left to the Store to handle; the backend adds no check before
    // it.
    return run([instance](Store& s) { s.deleteSession(instance); });
}

QCoro::Task<std::optional<Session>> LocalBackend::restoreSession(QString instance)
{
    return run([instance](Store& s) { return s.restoreSession(instance); });
}

QCoro::Task<IssuedToken> LocalBackend::issueToken(QString instance, QString uid, qint64 nowUs)
{
    return run([instance, uid, nowUs](Store& s) { return s.issueToken(instance, uid, nowUs); });
}

QCoro::Task<std::optional<User>> LocalBackend::getUser(QString uid)
{
    return run([uid](Store& s) { return s.getUser(uid); });
}

QCoro::Task<std::optional<User>> LocalBackend::findUserByEmail(QString email)
{
    return run([email](Store& s) { return s.findUserByEmail(email); });
}

QCoro::Task<bool> LocalBackend::setDisabled(QString uid, bool disabled)
{
    return run([uid, disabled](Store& s) { return s.setDisabled(uid, disabled); });
}

QCoro::Task<bool> LocalBackend::setPassword(QString uid, QString newPassword)
{
    return run([uid, newPassword](Store& s) { return s.setPassword(uid, newPassword); });
}

QCoro::Task<std::optional<QString>> LocalBackend::removeUserByEmail(QString email)
{
    return run([email](Store& s) { return s.removeUserByEmail(email); });
}

QCoro::Task<QString> LocalBackend::verifyIdToken(QString token, qint64 nowUs)
{
    return run([token, nowUs](Store& s) { return s.verifyIdToken(token, nowUs); });
}

} // namespace auth
