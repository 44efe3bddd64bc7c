#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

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

// A command the tool refuses: its exit code and what its standard error says.
struct Refusal {
    QStringList args;
    int exitCode;
    QString message;
};

// Runs each command with nothing on standard input and checks how the tool refuses it; `more`
// checks what else a test expects of each outcome.
void expectRefusals(const AdminProcess& tool, const std::vector<Refusal>& cases,
    const std::function<void(const Refusal&, const Outcome&)>& more = {});

} // namespace toolstest
