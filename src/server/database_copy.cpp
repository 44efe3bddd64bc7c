/*
 * Copies the club's SQLite database with SQLite's online backup, and tells whether a file is such
 * a database. Both go through openFile, which wraps each connection in a unique_ptr that closes
 * it, and turns a failed open into DirectoryError("io").
 */
#include "database_copy.h"

#include <QFile>
#include <QThread>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

namespace {

// sqlite3_open_v2 can hand back a handle even when it fails, so the handle is wrapped before rc is
// checked and is closed on that path too.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

Connection openFile(const QString& file, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr);
    Connection connection(db);
    if (rc != SQLITE_OK)
        throw DirectoryError(QStringLiteral("io"),
            QStringLiteral("%1 ne peut pas être ouvert : %2")
                .arg(file, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))));
    // A locked database is retried for up to 5 seconds before a call reports busy.
    sqlite3_busy_timeout(db, 5000);
    return connection;
}

} // namespace

void copyDatabase(const QString& from, const QString& to)
{
    Connection source = openFile(from, SQLITE_OPEN_READONLY);
    // The target's mode is set before SQLite writes anything in it; its journal takes the same.
    const QByteArray target = QFile::encodeName(to);
    const int fd = ::open(target.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw DirectoryError(QStringLiteral("io"), QStringLiteral("%1 ne peut pas être créé.").arg(to));
    ::fchmod(fd, 0600);
    ::close(fd);
    Connection copy = openFile(to, SQLITE_OPEN_READWRITE);
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
    if (!backup)
        throw DirectoryError(QStringLiteral("io"),
            QStringLiteral("La copie de %1 ne peut pas commencer : %2")
                .arg(from, QString::fromUtf8(sqlite3_errmsg(copy.get()))));
    int rc = SQLITE_OK;
    // Every page in one step: one read transaction, so one state of the source.
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
        QThread::msleep(50);
    // Finishing releases the backup on success and on failure alike, before rc is judged.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw DirectoryError(QStringLiteral("io"),
            QStringLiteral("La copie de %1 vers %2 a échoué : %3")
                .arg(from, to, QString::fromUtf8(sqlite3_errstr(rc))));
}

// Returns false for a missing file, a file that cannot be opened and a database without a "docs"
// table. Opening read-only never creates the file.
bool isClubDatabase(const QString& file)
{
    if (!QFile::exists(file))
        return false;
    try {
        Connection db = openFile(file, SQLITE_OPEN_READONLY);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(
                db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'docs'", -1, &stmt, nullptr)
            != SQLITE_OK)
            return false;
        const bool found = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
        return found;
    } catch (const DirectoryError&) {
        return false;
    }
}

} // namespace server
