/*
 * Reads passwords and single answer lines from standard input, with terminal echo switched off
 * while a secret is typed on a terminal. NoEcho saves the terminal settings in g_saved and sets
 * g_echoOff. The signal handler reads both, so an interrupt puts echo back before the process
 * ends. readNewPassword calls readSecret twice and checks the first answer against the password
 * rule; readSecret calls readSecretFrom, which calls readLineFrom.
 */
#include "password_input.h"

#include <csignal>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "admin_error.h"
#include "platform/auth/password_rule.h"

namespace admin {

namespace {

// Shared with the signal handler, which is why these are globals and not members of NoEcho.
termios g_saved;
volatile std::sig_atomic_t g_echoOff = 0;

// Uses only tcsetattr and _exit, not exit, so no destructors or stdio flushing run inside the
// handler. The status is 128 plus the signal, so SIGINT (2) gives 130.
void restoreAndExit(int signal)
{
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    _exit(128 + signal);
}

// Echo off for the life of the object; an interrupt puts it back before the process ends.
class NoEcho {
public:
    NoEcho()
    {
        // When standard input's settings can't be read, nothing is changed and g_echoOff stays 0,
        // so the destructor restores nothing.
        if (tcgetattr(STDIN_FILENO, &g_saved) != 0)
            return;
        termios quiet = g_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL keeps echoing the newline, so the next output starts on a fresh line although the
        // typed text was hidden.
        quiet.c_lflag |= ECHONL;
        // The handlers are installed before echo goes off, so there is no moment with echo off and
        // no handler to restore it.
        std::signal(SIGINT, restoreAndExit);
        std::signal(SIGTERM, restoreAndExit);
        g_echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho()
    {
        if (g_echoOff)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_echoOff = 0;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
};

} // namespace

std::optional<QString> readLineFrom(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // Drops a carriage return left by CRLF input, so "abc\r\n" gives "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QString readSecretFrom(std::istream& in)
{
    if (std::optional<QString> line = readLineFrom(in))
        return *line;
    throw AdminError(
        Exit::noInput, QStringLiteral("Fin de l'entrée : aucun mot de passe n'a été lu, rien n'a été créé."));
}

QString readSecret(const QString& prompt)
{
    if (!isatty(STDIN_FILENO)) {
        std::cerr << prompt.toStdString() << std::endl; // nothing is echoed to end the prompt's line
        return readSecretFrom(std::cin);
    }
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
    NoEcho quiet;
    std::cerr << prompt.toStdString() << std::flush;
    return readSecretFrom(std::cin);
}

QString readNewPassword(const QString& what)
{
    const QString first = readSecret(QStringLiteral("Mot de passe %1 (6 caractères min.) : ").arg(what));
    if (const std::optional<QString> problem = auth::passwordProblem(first))
        throw AdminError(Exit::usage, *problem);
    const QString second = readSecret(QStringLiteral("Confirmez le mot de passe : "));
    // Both entries are compared after normalization, so two entries that differ only in what
    // normalization removes count as matching.
    if (auth::normalizedPassword(first) != auth::normalizedPassword(second))
        throw AdminError(Exit::usage, QStringLiteral("Les mots de passe ne correspondent pas."));
    return auth::normalizedPassword(first);
}

} // namespace admin
