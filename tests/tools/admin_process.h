#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace docdb {
class Firestore;
}

namespace toolstest {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// korvana-admin as the run script starts it, on a data directory of its own.
class AdminProcess {
public:
    // Runs the tool with that standard input, closed after it unless told otherwise.
    Outcome run(const QStringList& args, const QByteArray& input = {}, bool closeInput = true) const;
    // The tool's environment: this process's, with the data directory under the temporary home.
    QProcessEnvironment environment() const;
    // The database file that the tool and Korvana open, in the host's data directory.
    QString databaseFile() const;
    QString dataDirectory() const;
    // A path of its own, beside the host's data directory (a server's directory, a backup).
    QString path(const QString& name) const;
    // Opens the database from this process, as a running Korvana holds it.
    std::shared_ptr<docdb::Firestore> openDatabase() const;

private:
    QTemporaryDir m_home;
};

} // namespace toolstest
