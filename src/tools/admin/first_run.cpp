/*
 * Runs the first-run flow: it checks whether a club exists and, when it does not, asks for the
 * first administrator and the club. The status check comes first. A club that exists, or a
 * document that can't be read, ends the flow at once. Without a terminal it only prints how to run
 * init; with one, the answers feed createClub and then, when the user agrees, createDemo.
 */
#include "first_run.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <iostream>
#include <unistd.h>

#include <deployment_settings.h>

#include "club_setup.h"
#include "commands.h"
#include "password_input.h"
#include "platform/docdb/error.h"
#include "prompts.h"

namespace admin {

namespace {

QString askTelephone()
{
    // askUntilAccepted repeats the question on each refusal. signInNumber is called only to check
    // the number, and its result is dropped.
    return askUntilAccepted([] {
        const QString typed
            = readAnswer(QStringLiteral("Numéro de téléphone de l'administrateur (Guinée, sans +224) : "));
        signInNumber(typed);
        return typed;
    });
}

QString askName()
{
    return askUntilAccepted([] {
        const QString nom = readAnswer(QStringLiteral("Prénom et nom de l'administrateur : "));
        checkName(nom);
        return nom;
    });
}

QString askNewPassword(const QString& whose)
{
    // Given to the create commands as their PasswordReader, so each password is asked again until
    // it is accepted.
    return askUntilAccepted([&] { return readNewPassword(whose); });
}

bool wantsDemo()
{
    try {
        const QString answer = readAnswer(QStringLiteral("Charger le club de démonstration ? [o/N] "));
        // Any answer starting with 'o' or 'y', in either case, accepts the demo; anything else
        // declines it.
        return answer.trimmed().startsWith(QLatin1Char('o'), Qt::CaseInsensitive)
            || answer.trimmed().startsWith(QLatin1Char('y'), Qt::CaseInsensitive);
    } catch (const AdminError&) {
        return false; // end of input: the default answer
    }
}

} // namespace

QCoro::Task<> firstRun(Session& session)
{
    auto probe = readStatusOrReport(session.db());
    const std::optional<ClubStatus> status = co_await probe;
    // A document that can't be read: the club exists, so Korvana starts, and the accounts whose
    // documents read sign in.
    if (!status || status->exists)
        co_return;
    // Checks whether standard input is a terminal. When it is not, nothing can be answered, so the
    // flow only prints the init command built from this executable's path.
    if (!isatty(STDIN_FILENO)) {
        // No terminal to ask on: nothing is created, and nothing waits for an answer.
        std::cerr << QStringLiteral("Aucun club sur cette machine. Depuis un terminal : %1 init --phone NUMERO "
                                    "--name \"Prénom Nom\"")
                         .arg(QCoreApplication::applicationFilePath())
                         .toStdString()
                  << std::endl;
        co_return;
    }
    say(QStringLiteral("Aucun club sur cette machine : création du club et de son premier administrateur."));
    auto ask = askForTheClub(session);
    co_await ask;
}

QCoro::Task<> askForTheClub(Session& session)
{
    ClubOptions options;
    options.telephone = askTelephone();
    options.nom = askName();
    // The prompt offers the deployment's name as the default for an empty answer.
    options.club = readAnswer(QStringLiteral("Nom du club (vide : %1) : ").arg(QString::fromUtf8(deployment::kName)));
    auto create = createClub(session, options, askNewPassword);
    co_await create;
    // The demo is offered only after the club has been created.
    if (!wantsDemo())
        co_return;
    auto demo = createDemo(session, askNewPassword);
    co_await demo;
}

} // namespace admin
