#pragma once

#include "platform/docdb/docdb.h"

#include <QTemporaryDir>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace testsupport {

// A database file in a fresh temporary directory, removed with the fixture.
class TempDatabase {
public:
    TempDatabase();
    ~TempDatabase();

    const std::shared_ptr<docdb::Firestore>& db() const { return m_db; }
    docdb::Firestore* operator->() const { return m_db.get(); }
    QString path() const { return m_dir.filePath(QStringLiteral("docdb.sqlite")); }
    QString dir() const { return m_dir.path(); }
    // Closes and opens the file again (what a restart sees).
    void reopen();
    void close();

private:
    QTemporaryDir m_dir;
    std::shared_ptr<docdb::Firestore> m_db;
};

namespace detail {
template<class T> QCoro::Task<std::optional<T>> capture(QCoro::Task<T> task, std::exception_ptr& error)
{
    try {
        T value = co_await task;
        co_return std::optional<T>(std::move(value));
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}
inline QCoro::Task<bool> captureVoid(QCoro::Task<> task, std::exception_ptr& error)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}
} // namespace detail

// Runs a task to completion and rethrows its failure (tests only: it spins a local event
// loop). QCoro::waitFor alone never returns when the task throws.
template<class T> T await(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    std::optional<T> value = QCoro::waitFor(detail::capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
inline void await(QCoro::Task<>&& task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::captureVoid(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

} // namespace testsupport
