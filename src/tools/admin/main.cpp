// korvana-admin: the club of the embedded deployment on this machine, and the club's server.
//
//   korvana-admin status [--code]   exit 0: the club exists; 1: it does not; 5: Korvana runs;
//                                   6: unreadable database; 7: the club exists, a document is unreadable
//   korvana-admin init --phone NUMBER --name NAME [--club NAME]
//   korvana-admin demo
//   korvana-admin first-run     what scripts/run does before it opens Korvana
//   korvana-admin server init --data DIR [--port N] [--from-embedded DIR]
//   korvana-admin server add-desk --data DIR [--name NAME]
//   korvana-admin server backup --data DIR FILE
//   korvana-admin server restore --data DIR FILE
//   korvana-admin join HOST:PORT --fingerprint F --token T
// (exit codes: docs/deployment.md)
//
// Passwords are read from the terminal without echo, or from standard input when it is not
// a terminal; never from the command line. Nothing asks for a password before the command's
// own checks have passed.
#include <QCoreApplication>
#include <QTimer>
#include <iostream>

#include <qcoro/qcorotask.h>

#include "admin_error.h"
#include "command_line.h"
#include "commands.h"
#include "first_run.h"
#include "password_input.h"
#include "platform/auth/auth.h"
#include "platform/deployment/server_link.h"
#include "platform/docdb/docdb.h"
#include "server_commands.h"

namespace {

using admin::AdminError;
using admin::Exit;

bool joinedToAServer()
{
    try {
        return deployment::readServerLink(admin::hostDataDirectory()).has_value();
    } catch (const deployment::ServerLinkError&) {
        return false;
    }
}

QCoro::Task<int> run(admin::Command command)
{
    try {
        if (command.name == QLatin1String("server init")) {
            auto task = admin::initServer(command);
            co_await task;
            co_return int(Exit::ok);
        }
        if (command.name == QLatin1String("server add-desk")) {
            admin::addServerDesk(command);
            co_return int(Exit::ok);
        }
        if (command.name == QLatin1String("server backup")) {
            admin::backupServer(command);
            co_return int(Exit::ok);
        }
        if (command.name == QLatin1String("server restore")) {
            auto task = admin::restoreServer(command);
            co_await task;
            co_return int(Exit::ok);
        }
        if (command.name == QLatin1String("join")) {
            auto task = admin::joinServer(command);
            co_await task;
            co_return int(Exit::ok);
        }
        // A joined desk has nothing to set up: its club is the server's, and Korvana opens its copy.
        // An unreadable deployment file is refused below, as by every command.
        if (command.name == QLatin1String("first-run") && joinedToAServer())
            co_return int(Exit::ok);
        admin::Session session;
        if (command.name == QLatin1String("status")) {
            auto task = admin::showStatus(session, command.withCode);
            const int code = co_await task;
            co_return code;
        }
        if (command.name == QLatin1String("init")) {
            auto task = admin::createClub(session, command.club, admin::readNewPassword);
            co_await task;
        } else if (command.name == QLatin1String("demo")) {
            auto task = admin::createDemo(session, admin::readNewPassword);
            co_await task;
        } else {
            auto task = admin::firstRun(session);
            co_await task;
        }
        co_return int(Exit::ok);
    } catch (const AdminError& e) {
        std::cerr << e.message().toStdString() << std::endl;
        co_return int(e.exit());
    } catch (const docdb::Error& e) {
        std::cerr << "Base de données : " << e.message().toStdString() << std::endl;
    } catch (const auth::AuthException& e) {
        std::cerr << "Comptes de connexion : " << e.message().toStdString() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    co_return int(Exit::failure);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvana"));
    admin::Command command;
    try {
        command = admin::parseCommand(QCoreApplication::arguments());
    } catch (const AdminError& e) {
        std::cerr << e.message().toStdString() << std::endl;
        return int(e.exit());
    }
    if (command.name == QLatin1String("help")) {
        std::cout << admin::usage().toStdString() << std::endl;
        return int(Exit::ok);
    }
    int code = int(Exit::failure);
    QTimer::singleShot(0, &app, [&] {
        [](admin::Command c, int& out) -> QCoro::Task<> {
            auto task = run(std::move(c));
            out = co_await task;
            QCoreApplication::exit(0);
        }(command, code);
    });
    app.exec();
    return code;
}
