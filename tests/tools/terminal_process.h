#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace toolstest {

// A program on a pseudo-terminal of its own, driven the way a person at a terminal would:
// wait for a prompt, type the answer.
class TerminalProcess {
public:
    TerminalProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // Reads until text shows after what the previous waits found; false when the program's
    // output ends first.
    bool waitFor(const QString& text);
    // Types a line and Enter.
    void type(const QByteArray& line);
    // Reads the rest of the output and answers the exit code (-1 when killed by a signal).
    int finish();
    // Everything the terminal showed so far.
    QString screen() const { return QString::fromUtf8(m_output); }

private:
    bool readMore();

    int m_master = -1;
    pid_t m_pid = -1;
    QByteArray m_output;
    qsizetype m_seen = 0;
    int m_exitCode = -1;
    bool m_finished = false;
};

} // namespace toolstest
