/*
 * Runs a program on a pseudo-terminal of its own and drives it through the master descriptor. The
 * constructor forks the program, waitFor reads output into m_output until text appears past
 * m_seen, type writes keystrokes, and finish drains the output and reaps the exit status. The
 * destructor kills and reaps a child that finish never reaped.
 */
#include "terminal_process.h"

#include <cerrno>
#include <csignal>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace toolstest {

TerminalProcess::TerminalProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    // Everything the child needs is built before the fork: after it, only exec.
    std::vector<std::string> argStrings { program.toStdString() };
    for (const QString& a : args)
        argStrings.push_back(a.toStdString());
    std::vector<std::string> envStrings;
    for (const QString& e : env.toStringList())
        envStrings.push_back(e.toStdString());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // In the child, forkpty returns 0 with the new terminal as its standard input, output and
    // error; if exec fails the child exits with 127, which finish then reports.
    m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

TerminalProcess::~TerminalProcess()
{
    if (m_pid > 0 && !m_finished) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0)
        ::close(m_master);
}

bool TerminalProcess::readMore()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        // A successful read returns after one chunk, so waitFor can search again as soon as any
        // output arrives.
        if (n > 0) {
            m_output.append(buffer, n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false; // EIO: the program and its terminal are gone
    }
}

bool TerminalProcess::waitFor(const QString& text)
{
    const QByteArray wanted = text.toUtf8();
    for (;;) {
        const qsizetype at = m_output.indexOf(wanted, m_seen);
        if (at >= 0) {
            // Later waits search only after this match: with output "Name: " and text "Name:",
            // m_seen becomes 5.
            m_seen = at + wanted.size();
            return true;
        }
        if (!readMore())
            return false;
    }
}

void TerminalProcess::type(const QByteArray& line)
{
    const QByteArray keys = line + '\n';
    qsizetype written = 0;
    while (written < keys.size()) {
        const ssize_t n = ::write(m_master, keys.constData() + written, size_t(keys.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // A failed write drops the rest of the line without reporting it.
        if (n <= 0)
            return;
        written += n;
    }
}

int TerminalProcess::finish()
{
    if (m_finished)
        return m_exitCode;
    // Reading to the end keeps the child from blocking on a full terminal buffer while waitpid
    // waits for it.
    while (readMore()) { }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_finished = true;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exitCode;
}

} // namespace toolstest
