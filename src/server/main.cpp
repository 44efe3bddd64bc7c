// korvana-server --data DIR: the club's server for several desks, on the data directory that
// korvana-admin server init made. Exit codes: server::Exit (docs/deployment.md).
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/club_server.h"

namespace {

int g_signalPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM (systemd's stop) and SIGINT end the event loop, so the database closes cleanly.
void stopOnSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

const char* const kUsage = "Usage : korvana-server --data DOSSIER\n"
                           "DOSSIER : le dossier préparé par korvana-admin server init.";

} // namespace

int main(int argc, char** argv)
{
    // Whatever the server or a library creates is its user's only, however it was started.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvana-server"));
    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::cout << kUsage << std::endl;
        return 0;
    }
    if (args.size() != 3 || args[1] != QLatin1String("--data") || args[2].isEmpty()) {
        std::cerr << kUsage << std::endl;
        return int(server::Exit::usage);
    }
    try {
        server::ClubServer server(args[2]);
        server.listen(QHostAddress::Any);
        stopOnSignals(app);
        std::cout
            << QStringLiteral("Serveur du club : %1, port %2.").arg(server.directory()).arg(server.port()).toStdString()
            << std::endl;
        app.exec();
    } catch (const server::StartError& e) {
        std::cerr << e.message().toStdString() << std::endl;
        return int(e.exit());
    }
    return int(server::Exit::stopped);
}
