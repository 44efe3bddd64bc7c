// korvana-admin: the club of the embedded deployment on this machine.
//
//   korvana-admin status                          exit 0 when the club exists, 1 when not
//   korvana-admin init --phone NUMBER --name NAME [--club NAME]
//   korvana-admin demo
//
// Passwords are read from the terminal without echo, or from standard input when it is not
// a terminal; never from the command line.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <iostream>
#include <optional>

#include <qcoro/qcorotask.h>

#include "admin_error.h"
#include "club_setup.h"
#include "demo_club.h"
#include "password_input.h"
#include "platform/auth/auth.h"
#include "platform/docdb/docdb.h"

namespace {

using admin::AdminError;
using admin::Exit;

void say(const QString& text)
{
    std::cout << text.toStdString() << std::endl;
}

QString usage()
{
    return QStringLiteral("Usage :\n"
                          "  korvana-admin status\n"
                          "  korvana-admin init --phone NUMERO --name \"Prénom Nom\" [--club \"Nom du club\"]\n"
                          "  korvana-admin demo\n"
                          "Les mots de passe sont lus au terminal (sans écho) ou sur l'entrée standard.");
}

struct Command {
    QString name;
    admin::ClubOptions club;
};

Command parse(const QStringList& args)
{
    if (args.size() < 2)
        throw AdminError(Exit::usage, usage());
    Command command { args[1], {} };
    for (int i = 2; i < args.size(); ++i) {
        const QString& option = args[i];
        if (option == QLatin1String("--help") || option == QLatin1String("-h"))
            throw AdminError(Exit::usage, usage());
        if (i + 1 >= args.size())
            throw AdminError(Exit::usage, QStringLiteral("Option sans valeur : %1\n%2").arg(option, usage()));
        const QString value = args[++i];
        if (command.name == QLatin1String("init") && option == QLatin1String("--phone"))
            command.club.telephone = value;
        else if (command.name == QLatin1String("init") && option == QLatin1String("--name"))
            command.club.nom = value;
        else if (command.name == QLatin1String("init") && option == QLatin1String("--club"))
            command.club.club = value;
        else
            throw AdminError(Exit::usage, QStringLiteral("Option inconnue : %1\n%2").arg(option, usage()));
    }
    if (command.name == QLatin1String("init") && (command.club.telephone.isEmpty() || command.club.nom.isEmpty()))
        throw AdminError(Exit::usage, QStringLiteral("init demande --phone et --name.\n%1").arg(usage()));
    if (command.name != QLatin1String("init") && command.name != QLatin1String("demo")
        && command.name != QLatin1String("status"))
        throw AdminError(Exit::usage, usage());
    return command;
}

QString dataDirectory()
{
    // The host's data directory: the App opens exactly these files.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty() || !QDir().mkpath(path))
        throw AdminError(Exit::failure, QStringLiteral("Le dossier de données de Korvana ne peut pas être créé."));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QCoro::Task<int> run(Command command, std::optional<QString> password)
{
    try {
        const QString dir = dataDirectory();
        std::shared_ptr<docdb::Firestore> db = docdb::Firestore::open(dir + QStringLiteral("/korvana.db"));
        if (command.name == QLatin1String("status")) {
            auto task = admin::hasClub(db);
            const bool exists = co_await task;
            say(exists ? QStringLiteral("Club présent dans %1").arg(dir)
                       : QStringLiteral("Aucun club dans %1").arg(dir));
            co_return exists ? 0 : 1;
        }
        auth::AuthService accounts(dir);
        if (command.name == QLatin1String("init")) {
            auto task = admin::initClub(db, accounts, command.club, *password);
            const admin::Club club = co_await task;
            say(QStringLiteral(
                "Club créé. L'administrateur se connecte avec le numéro %1 (Guinée) et son mot de passe.")
                    .arg(command.club.telephone));
            say(QStringLiteral("Code de l'administrateur : %1").arg(club.adminCode));
            co_return 0;
        }
        auto task = admin::loadDemo(db, accounts, *password);
        const admin::DemoSummary s = co_await task;
        say(QStringLiteral("Club de démonstration chargé : %1 programmes, %2 membres (%3 avec carte), %4 abonnements "
                           "(%5 actifs, %6 finissant dans les 7 jours, %7 expirés, %8 renouvelés), %9 présences "
                           "dont %10 aujourd'hui.")
                .arg(s.programmes)
                .arg(s.membres)
                .arg(s.membresAvecCarte)
                .arg(s.abonnements)
                .arg(s.abonnementsActifs)
                .arg(s.abonnementsFinissantBientot)
                .arg(s.abonnementsExpires)
                .arg(s.renouvellements)
                .arg(s.presences)
                .arg(s.presencesAujourdhui));
        say(QStringLiteral("Comptes : Caissier %1, Manager %2.")
                .arg(s.caissierEmail.section(u'@', 0, 0).mid(3), s.managerEmail.section(u'@', 0, 0).mid(3)));
        co_return 0;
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
    Command command;
    std::optional<QString> password;
    try {
        command = parse(QCoreApplication::arguments());
        // Read before the event loop starts: nothing else runs while the operator types.
        if (command.name == QLatin1String("init"))
            password = admin::readNewPassword(QStringLiteral("de l'administrateur"));
        else if (command.name == QLatin1String("demo"))
            password = admin::readNewPassword(QStringLiteral("des comptes Caissier et Manager de démonstration"));
    } catch (const AdminError& e) {
        std::cerr << e.message().toStdString() << std::endl;
        return int(e.exit());
    }
    int code = int(Exit::failure);
    QTimer::singleShot(0, &app, [&] {
        [](Command c, std::optional<QString> p, int& out) -> QCoro::Task<> {
            auto task = run(std::move(c), std::move(p));
            out = co_await task;
            QCoreApplication::exit(0);
        }(command, password, code);
    });
    app.exec();
    return code;
}
