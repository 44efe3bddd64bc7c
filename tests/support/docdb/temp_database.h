#pragma once

#include "support/wait_for.h"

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
    explicit TempDatabase(docdb::OpenOptions options = {});
    ~TempDatabase();

    const std::shared_ptr<docdb::Firestore>& db() const { return m_db; }
    docdb::Firestore* operator->() const { return m_db.get(); }
    QString path() const { return m_dir.filePath(QStringLiteral("docdb.sqlite")); }
    QString dir() const { return m_dir.path(); }
    // Closes and opens the file again (what a restart sees), with the same options unless
    // given others.
    void reopen();
    void reopen(docdb::OpenOptions options);
    void close();

private:
    QTemporaryDir m_dir;
    docdb::OpenOptions m_options;
    std::shared_ptr<docdb::Firestore> m_db;
};

// Runs a task to completion and rethrows its failure (tests only).
template<class T> T await(QCoro::Task<T>&& task)
{
    return testsupport::waitFor<T>(task);
}

} // namespace testsupport
