/*
 * Finds and secures the host's data directory, opens its database, and runs the status, init and
 * demo commands against it. A Session resolves the directory, refusing a desk that belongs to a
 * club server, and opens the database when it is built. A failed open becomes an AdminError: busy
 * when another process holds the file, unusable otherwise. The sign-in accounts are created only
 * on first use. Status reading turns a data-loss error into a message on standard error, and the
 * create commands check first, then ask for the password, write, and print how to sign in.
 */
#include "commands.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <iostream>

#include "admin_error.h"
#include "demo_club.h"
#include "engine/private_file.h"
#include "platform/auth/auth.h"
#include "platform/deployment/server_link.h"
#include "platform/docdb/docdb.h"

namespace admin {

QString hostDataDirectory()
{
    // The host's data directory: the App opens exactly these files.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty path means the platform gives no location; mkpath also succeeds when the directory
    // already exists.
    if (path.isEmpty() || !QDir().mkpath(path))
        throw AdminError(Exit::unusable, QStringLiteral("Le dossier de données de Korvana ne peut pas être créé."));
    // Sets owner-only read, write and search (0700) on every call, so an existing directory is
    // narrowed as well.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

namespace {

// The host's data directory, refused on a desk that belongs to a club server.
QString embeddedClubDirectory()
{
    const QString directory = hostDataDirectory();
    // An empty refusal means the directory is not a club server's and may be used.
    const QString refusal = deployment::embeddedClubRefusal(directory);
    if (!refusal.isEmpty())
        throw AdminError(Exit::serverDesk, refusal);
    return directory;
}

const QString kKorvanaRuns = QStringLiteral("Korvana est déjà en cours d'exécution sur cette machine : utilisez sa "
                                            "fenêtre, ou fermez-le avant de recommencer.");

std::shared_ptr<docdb::Firestore> openDatabase(
    const QString& directory, const QString& whenHeld, const docdb::OpenOptions& options = {})
{
    const QString file = directory + QStringLiteral("/korvana.db");
    try {
        return docdb::Firestore::open(file, options);
    } catch (const docdb::Error& e) {
        // Only a docdb::Error is translated here. The lock check separates a database held by a
        // running process (Exit::busy, with the caller's message) from any other failure, which
        // carries the file path and the error text.
        if (docdb::Firestore::isOpenElsewhere(file))
            throw AdminError(Exit::busy, whenHeld);
        throw AdminError(Exit::unusable,
            QStringLiteral("La base de données de Korvana (%1) ne peut pas être ouverte : %2").arg(file, e.message()));
    }
}

const QString kPreferencesFile = QStringLiteral("preferences.json");

QString howTheAdministratorSignsIn(const SignInNumber& number)
{
    return QStringLiteral("L'administrateur se connecte avec le numéro %1 (%2, +%3) et son mot de passe.")
        .arg(number.national, number.country.nom, number.country.indicatif);
}

QString codeLine(const QString& code)
{
    return QStringLiteral("Code de l'administrateur : %1").arg(code);
}

// The national number of a full demo number, as it is typed at the sign-in screen.
QString typedNumber(const QString& email)
{
    // Takes the part before the '@' and drops its first three characters: "123456789@host" gives
    // "456789".
    return email.section(u'@', 0, 0).mid(3);
}

} // namespace

// The server-desk refusal is thrown before any database is opened.
Session::Session() : Session(embeddedClubDirectory(), Holder::korvana) { }

// m_directory is declared before m_db, so it is already set when openDatabase reads it in the
// initializer.
Session::Session(QString directory, Holder holder) :
    m_directory(std::move(directory)),
    m_db(holder == Holder::korvana
            ? openDatabase(m_directory, kKorvanaRuns)
            : openDatabase(m_directory,
                QStringLiteral(
                    "Le serveur du club (korvana-server) travaille sur %1 : arrêtez-le avant de recommencer.")
                    .arg(m_directory),
                { .serverStore = true }))
{
}

Session::~Session() = default;

auth::AuthService& Session::accounts()
{
    // Built once on first call and reused for the Session's lifetime.
    if (!m_accounts)
        m_accounts = std::make_unique<auth::AuthService>(m_directory);
    return *m_accounts;
}

void say(const QString& text)
{
    std::cout << text.toStdString() << std::endl;
}

QCoro::Task<ClubStatus> readStatus(std::shared_ptr<docdb::Firestore> db)
{
    ClubStatus status;
    auto probe = hasClub(db);
    status.exists = co_await probe;
    if (!status.exists)
        co_return status;
    // An AdminError from readClub only leaves administrator empty; a docdb::Error still propagates
    // to the caller.
    try {
        auto read = readClub(db);
        status.administrator = co_await read;
    } catch (const AdminError&) {
        // No root user to show: the club exists all the same.
    }
    co_return status;
}

QCoro::Task<std::optional<ClubStatus>> readStatusOrReport(std::shared_ptr<docdb::Firestore> db)
{
    try {
        auto read = readStatus(std::move(db));
        co_return co_await read;
    } catch (const docdb::Error& e) {
        // Only data loss is reported and turned into nullopt; any other docdb error is rethrown.
        if (e.code() != docdb::codes::kDataLoss)
            throw;
        std::cerr << e.message().toStdString() << std::endl;
    }
    co_return std::nullopt;
}

void restrictDataFiles(const QString& directory)
{
    auth::AuthService::restrictFiles(directory);
    engine::restrictToOwner(QDir(directory).filePath(kPreferencesFile));
}

QCoro::Task<int> showStatus(Session& session, bool withCode)
{
    // Restricts the files before reading, so even a run that fails on a document has narrowed
    // their modes.
    restrictDataFiles(session.directory());
    auto read = readStatusOrReport(session.db());
    const std::optional<ClubStatus> lu = co_await read;
    if (!lu)
        co_return int(Exit::unreadableDocument);
    const ClubStatus& status = *lu;
    if (!status.exists) {
        say(QStringLiteral("Aucun club dans %1").arg(session.directory()));
        co_return int(Exit::noClub);
    }
    say(QStringLiteral("Club présent dans %1").arg(session.directory()));
    if (status.administrator) {
        const Club& club = *status.administrator;
        // When the stored email gives no sign-in number, the sign-in line is skipped, but the code
        // can still be printed.
        if (const std::optional<SignInNumber> number = signInNumberOf(club.adminEmail))
            say(howTheAdministratorSignsIn(*number));
        // Also for a run of init that ended before it could print the code.
        if (withCode)
            say(codeLine(club.adminCode));
    }
    co_return int(Exit::ok);
}

QCoro::Task<> createClub(Session& session, ClubOptions options, PasswordReader readPassword)
{
    // The refusals are checked before the password is read, so a refused init never asks for it.
    auto check = checkInit(session.db(), options);
    co_await check;
    const QString password = readPassword(QStringLiteral("de l'administrateur"));
    auto task = initClub(session.db(), session.accounts(), options, password);
    const Club club = co_await task;
    say(QStringLiteral("Club créé. ") + howTheAdministratorSignsIn(signInNumber(options.telephone)));
    say(codeLine(club.adminCode));
}

QCoro::Task<> createDemo(Session& session, PasswordReader readPassword)
{
    // Passes default DemoOptions, which are the same ones createDemo's loadDemo call gets;
    // loadDemo runs this check again before writing.
    auto check = checkDemo(session.db(), {});
    co_await check;
    const QString password = readPassword(QStringLiteral("des comptes Caissier et Manager de démonstration"));
    auto task = loadDemo(session.db(), session.accounts(), password);
    const DemoSummary s = co_await task;
    say(describeDemo(s));
    say(QStringLiteral("Comptes : Caissier %1, Manager %2.")
            .arg(typedNumber(s.caissierEmail), typedNumber(s.managerEmail)));
}

} // namespace admin
