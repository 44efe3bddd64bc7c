/*
 * Runs the admin tool as a child process whose data lives under a temporary home of its own. Each
 * run takes this process's environment with XDG_DATA_HOME pointed at that home, so the tool's data
 * directory and database file land under it. openDatabase lets a test hold that same database from
 * its own process. expectRefusals passes each argument set through run with empty, closed input
 * and checks the exit code and the standard-error text.
 */
#include "admin_process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "platform/docdb/docdb.h"

namespace toolstest {

QProcessEnvironment AdminProcess::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
    return env;
}

QString AdminProcess::databaseFile() const
{
    return m_home.filePath(QStringLiteral("korvana/korvana.db"));
}

QString AdminProcess::dataDirectory() const
{
    return m_home.filePath(QStringLiteral("korvana"));
}

QString AdminProcess::path(const QString& name) const
{
    return m_home.filePath(name);
}

std::shared_ptr<docdb::Firestore> AdminProcess::openDatabase() const
{
    // The parent directory is made first because the tool may not have run yet in this home, and
    // the database would then have nowhere to go.
    QDir().mkpath(QFileInfo(databaseFile()).path());
    return docdb::Firestore::open(databaseFile());
}

Outcome AdminProcess::run(const QStringList& args, const QByteArray& input, bool closeInput) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(KORVANA_ADMIN_PATH), args);
    EXPECT_TRUE(process.waitForStarted());
    process.write(input);
    if (closeInput)
        process.closeWriteChannel();
    // A timeout of -1 waits as long as the tool runs, so a tool left waiting for input would hang
    // the test rather than fail it.
    EXPECT_TRUE(process.waitForFinished(-1));
    return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

void expectRefusals(const AdminProcess& tool, const std::vector<Refusal>& cases,
    const std::function<void(const Refusal&, const Outcome&)>& more)
{
    for (const Refusal& c : cases) {
        const Outcome r = tool.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        if (more)
            more(c, r);
    }
}

} // namespace toolstest
