#include "command_line.h"

#include <algorithm>

#include "admin_error.h"

namespace admin {

namespace {

const QStringList kCommands { QStringLiteral("status"), QStringLiteral("init"), QStringLiteral("demo"),
    QStringLiteral("first-run"), QStringLiteral("help") };

bool isHelp(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

} // namespace

QString usage()
{
    return QStringLiteral("Usage :\n"
                          "  korvana-admin status [--code]\n"
                          "                            code de sortie 0 : club présent ; 1 : aucun club ;\n"
                          "                            5 : Korvana est ouvert ; 6 : base de données illisible ;\n"
                          "                            7 : club présent, un document illisible\n"
                          "                            --code : affiche aussi le code de l'administrateur\n"
                          "  korvana-admin init --phone NUMERO --name \"Prénom Nom\" [--club \"Nom du club\"]\n"
                          "  korvana-admin demo\n"
                          "  korvana-admin first-run   ce que fait scripts/run avant d'ouvrir Korvana\n"
                          "  korvana-admin --help\n"
                          "NUMERO : le numéro saisi à l'écran de connexion, sans +224 pour la Guinée.\n"
                          "Les mots de passe sont lus au terminal (sans écho) ou sur l'entrée standard.\n"
                          "Korvana doit être fermé pendant que korvana-admin travaille.");
}

Command parseCommand(const QStringList& args)
{
    if (std::any_of(args.begin() + std::min<qsizetype>(1, args.size()), args.end(), isHelp))
        return { QStringLiteral("help"), {} };
    if (args.size() < 2 || !kCommands.contains(args[1]))
        throw AdminError(Exit::usage, usage());
    Command command { args[1], {} };
    for (int i = 2; i < args.size(); ++i) {
        const QString& option = args[i];
        if (command.name == QLatin1String("status") && option == QLatin1String("--code")) {
            command.withCode = true;
            continue;
        }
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
    return command;
}

} // namespace admin
