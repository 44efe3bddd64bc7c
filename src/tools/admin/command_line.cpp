/*
 * Reads korvana-admin's arguments into a Command. The command name comes first: a known word, or
 * "server" followed by one of the server subcommands. Each later argument is then either a flag, a
 * table option taking the next argument, or a positional value. Option handlers and positional
 * checks reject bad values straight away, and checkComplete then requires what each command cannot
 * do without.
 */
#include "command_line.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "admin_error.h"
#include "platform/net/certificate.h"

namespace admin {

namespace {

// "init" appears in both lists: "init" alone is the club's init, and "server init" is the
// server's, told apart by the word before it.
const QStringList kCommands { QStringLiteral("status"), QStringLiteral("init"), QStringLiteral("demo"),
    QStringLiteral("first-run"), QStringLiteral("help"), QStringLiteral("join") };
const QStringList kServerCommands { QStringLiteral("init"), QStringLiteral("add-desk"), QStringLiteral("backup"),
    QStringLiteral("restore") };

bool isHelp(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

// Every refusal made through this carries the full usage text under its reason.
AdminError refused(const QString& why)
{
    return AdminError(Exit::usage, QStringLiteral("%1\n%2").arg(why, usage()));
}

// toInt fails for text such as "abc", so ok stays false. "0" and "70000" are out of range.
quint16 port(const QString& value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > 65535)
        throw refused(QStringLiteral("Port invalide : %1 (de 1 à 65535).").arg(value));
    return quint16(n);
}

// The options of each command that take a value.
struct Option {
    const char* command;
    const char* name;
    std::function<void(Command&, const QString&)> set;
};

// Options are keyed by command name and flag, so "--name" sets the administrator for init and the
// desk for server add-desk. A flag that isn't listed for the current command is unknown.
const Option kOptions[] = {
    { "init", "--phone", [](Command& c, const QString& v) { c.club.telephone = v; } },
    { "init", "--name", [](Command& c, const QString& v) { c.club.nom = v; } },
    { "init", "--club", [](Command& c, const QString& v) { c.club.club = v; } },
    { "server init", "--data", [](Command& c, const QString& v) { c.dataDirectory = v; } },
    { "server init", "--port", [](Command& c, const QString& v) { c.port = port(v); } },
    { "server init", "--from-embedded", [](Command& c, const QString& v) { c.fromEmbedded = v; } },
    { "server add-desk", "--data", [](Command& c, const QString& v) { c.dataDirectory = v; } },
    { "server add-desk", "--name", [](Command& c, const QString& v) { c.deskName = v; } },
    { "server backup", "--data", [](Command& c, const QString& v) { c.dataDirectory = v; } },
    { "server restore", "--data", [](Command& c, const QString& v) { c.dataDirectory = v; } },
    { "join", "--fingerprint",
        [](Command& c, const QString& v) {
            // An empty normalized result means the fingerprint was refused.
            const QString f = net::normalizeFingerprint(v);
            if (f.isEmpty())
                throw refused(QStringLiteral("Empreinte invalide : %1 (64 chiffres hexadécimaux, deux par deux "
                                             "séparés par « : », comme l'affiche server init).")
                                  .arg(v));
            c.link.fingerprint = f;
        } },
    { "join", "--token",
        [](Command& c, const QString& v) {
            // 32 random bytes in unpadded base64url take 43 characters. The text is trimmed before
            // both the check and the store.
            static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
            if (!form.match(v.trimmed()).hasMatch())
                throw refused(QStringLiteral("Jeton de poste invalide : copiez celui qu'a affiché server add-desk."));
            c.link.token = v.trimmed();
        } },
};

// The positional argument of a command, if it takes one.
void setPositional(Command& command, const QString& value)
{
    // The first free argument of join is the server address and the first of backup or restore is
    // the file. A second one, or any free argument for another command, is unexpected.
    if (command.name == QLatin1String("join") && command.link.host.isEmpty()) {
        const auto address = deployment::parseAddress(value);
        if (!address)
            throw refused(QStringLiteral("Adresse du serveur invalide : %1 (HOTE:PORT).").arg(value));
        command.link.host = address->first;
        command.link.port = address->second;
    } else if ((command.name == QLatin1String("server backup") || command.name == QLatin1String("server restore"))
        && command.file.isEmpty()) {
        command.file = value;
    } else {
        throw refused(QStringLiteral("Argument inattendu : %1").arg(value));
    }
}

// Checked after every argument is read, so options may come in any order.
void checkComplete(const Command& c)
{
    if (c.name == QLatin1String("init") && (c.club.telephone.isEmpty() || c.club.nom.isEmpty()))
        throw AdminError(Exit::usage, QStringLiteral("init demande --phone et --name.\n%1").arg(usage()));
    if (c.name.startsWith(QLatin1String("server ")) && c.dataDirectory.isEmpty())
        throw refused(QStringLiteral("%1 demande --data DOSSIER.").arg(c.name));
    if ((c.name == QLatin1String("server backup") || c.name == QLatin1String("server restore")) && c.file.isEmpty())
        throw refused(QStringLiteral("%1 demande le FICHIER de la sauvegarde.").arg(c.name));
    if (c.name == QLatin1String("join")
        && (c.link.host.isEmpty() || c.link.fingerprint.isEmpty() || c.link.token.isEmpty()))
        throw refused(QStringLiteral("join demande HOTE:PORT, --fingerprint et --token."));
}

} // namespace

QString usage()
{
    return QStringLiteral("Usage :\n"
                          "  korvana-admin status [--code]\n"
                          "                            code de sortie 0 : club présent ; 1 : aucun club ;\n"
                          "                            5 : Korvana est ouvert ; 6 : base de données illisible ;\n"
                          "                            7 : club présent, un document illisible ;\n"
                          "                            9 : poste rattaché à un serveur de club\n"
                          "                            --code : affiche aussi le code de l'administrateur\n"
                          "  korvana-admin init --phone NUMERO --name \"Prénom Nom\" [--club \"Nom du club\"]\n"
                          "  korvana-admin demo\n"
                          "  korvana-admin first-run   ce que fait scripts/run avant d'ouvrir Korvana\n"
                          "Plusieurs postes sur un club (serveur korvana-server) :\n"
                          "  korvana-admin server init --data DOSSIER [--port N] [--from-embedded DOSSIER_DU_CLUB]\n"
                          "  korvana-admin server add-desk --data DOSSIER [--name \"Accueil\"]\n"
                          "  korvana-admin server backup --data DOSSIER FICHIER\n"
                          "  korvana-admin server restore --data DOSSIER FICHIER   serveur arrêté\n"
                          "  korvana-admin join HOTE:PORT --fingerprint EMPREINTE --token JETON   sur un poste\n"
                          "  korvana-admin --help\n"
                          "NUMERO : le numéro saisi à l'écran de connexion, sans +224 pour la Guinée.\n"
                          "Les mots de passe sont lus au terminal (sans écho) ou sur l'entrée standard.\n"
                          "Korvana doit être fermé pendant que korvana-admin travaille.");
}

Command parseCommand(const QStringList& args)
{
    Command command;
    // args[0], the program, is skipped, and min keeps an empty list safe. Any "--help" or "-h",
    // even one given as an option's value, gives help.
    if (std::any_of(args.begin() + std::min<qsizetype>(1, args.size()), args.end(), isHelp)) {
        command.name = QStringLiteral("help");
        return command;
    }
    int first = 2;
    // For example, "korvana-admin server backup --data D F" gives "server backup", reads from
    // index 3, sets dataDirectory to D and file to F. "server" followed by an unknown word is
    // refused, since "server" is not in kCommands.
    if (args.size() >= 3 && args[1] == QLatin1String("server") && kServerCommands.contains(args[2])) {
        command.name = QStringLiteral("server ") + args[2];
        first = 3;
    } else if (args.size() >= 2 && kCommands.contains(args[1])) {
        command.name = args[1];
    } else {
        throw AdminError(Exit::usage, usage());
    }
    for (int i = first; i < args.size(); ++i) {
        const QString& option = args[i];
        // --code is the only flag that takes no value, and only status accepts it.
        if (command.name == QLatin1String("status") && option == QLatin1String("--code")) {
            command.withCode = true;
            continue;
        }
        // Any argument without "--" is positional, including one that starts with a single '-'.
        if (!option.startsWith(QLatin1String("--"))) {
            setPositional(command, option);
            continue;
        }
        const auto known = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option& o) {
            return command.name == QLatin1String(o.command) && option == QLatin1String(o.name);
        });
        if (known == std::end(kOptions))
            throw AdminError(Exit::usage, QStringLiteral("Option inconnue : %1\n%2").arg(option, usage()));
        if (i + 1 >= args.size())
            throw AdminError(Exit::usage, QStringLiteral("Option sans valeur : %1\n%2").arg(option, usage()));
        // The next argument is taken as the value even if it starts with "--". A repeated option
        // overwrites the earlier value.
        known->set(command, args[++i]);
    }
    checkComplete(command);
    return command;
}

} // namespace admin
