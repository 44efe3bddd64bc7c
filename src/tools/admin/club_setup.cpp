/*
 * Turns what an operator types into a club's first data: a typed telephone number is checked and
 * split into a country and a national number, and from it come the sign-in address and the user
 * document. initClub runs checkInit, checks the password, claims the sign-in account and only then
 * puts the shop, the built-in roles and the root user into one batch. If that batch fails,
 * commitOrDropAccounts removes the accounts again. readClub finds the club again through its first
 * root user, and addMissingRoles adds roles to a batch the caller commits.
 */
#include "club_setup.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <optional>

#include <deployment_settings.h>

#include "admin_error.h"
#include "engine/clock.h"
#include "models/boutique.h"
#include "models/role_permission.h"
#include "models/utilisateur.h"
#include "platform/auth/auth.h"
#include "platform/auth/password_rule.h"
#include "platform/docdb/docdb.h"

namespace admin {

namespace {

// hasClub and checkInit read the same collections that initClub writes, so a club counts as
// present exactly when these hold documents.
const QString kUsers = QStringLiteral("utilisateurs");
const QString kShops = QStringLiteral("boutiques");
const QString kRoles = QStringLiteral("roles");

// The sign-in screen's telephone field has no length rule of its own.
constexpr qsizetype kShortestNumber = 8;
constexpr qsizetype kLongestNumber = 15;

// Bounds are inclusive: 8 and 15 digits pass, 7 and 16 don't.
bool acceptedLength(qsizetype digits)
{
    return digits >= kShortestNumber && digits <= kLongestNumber;
}

// The rule's own text becomes the operator's message, with the usage exit code.
void checkPassword(const QString& password)
{
    if (const std::optional<QString> problem = auth::passwordProblem(password))
        throw AdminError(Exit::usage, *problem);
}

// limit(1) fetches at most one document, so the cost stays the same however large the collection
// is.
QCoro::Task<bool> isEmpty(docdb::Query query)
{
    auto task = query.limit(1).get();
    const docdb::QuerySnapshot snapshot = co_await task;
    co_return snapshot.empty();
}

// Makes one system role per default role, each tied to the enterprise with its id as text.
// addMissingRoles queries on that same form.
std::vector<docdb::Map> builtInRoles(const docdb::Map& entreprise)
{
    std::vector<docdb::Map> roles;
    for (const DefaultRolePermissions::Role& role : DefaultRolePermissions::roles()) {
        RolePermission r;
        r.nom = role.nom;
        r.permissions = DefaultRolePermissions::permissionsToNames(role.permissions);
        r.entreprise = RolePermission::entrepriseWithTextId(entreprise);
        r.isSystem = true;
        roles.push_back(r.toJson());
    }
    return roles;
}

} // namespace

// Spaces are dropped and a leading '+' marks an international number. For example, "622 12 34 56"
// becomes "622123456": 9 digits, no '+', so it is taken as Guinea's national number.
SignInNumber signInNumber(const QString& typed)
{
    QString text = typed;
    text.remove(QLatin1Char(' '));
    const bool international = text.startsWith(QLatin1Char('+'));
    if (international)
        text.remove(0, 1);
    // Text that is empty or only '+' is refused. The ASCII check keeps out Unicode digits that
    // isDigit would accept.
    bool digits = !text.isEmpty();
    for (QChar c : text)
        digits = digits && c.isDigit() && c.unicode() < 128;
    if (digits && !international && acceptedLength(text.size()))
        return { countryByCode(QStringLiteral("GN")), text };
    if (digits && international) {
        // The longest calling code that leaves a national number of an accepted length.
        std::optional<SignInNumber> found;
        // When two calling codes both match, the longer one wins if its remainder is still 8 to 15
        // digits long. For example, with 11 digits, a two-digit code leaves 9 and a three-digit
        // code leaves 8; both are accepted, so the three-digit code is kept.
        for (const Country& country : countries()) {
            const qsizetype length = country.indicatif.size();
            if (text.startsWith(country.indicatif) && acceptedLength(text.size() - length)
                && (!found || length > found->country.indicatif.size()))
                found = SignInNumber { country, text.mid(length) };
        }
        if (found)
            return *found;
    }
    // A national number with a '+', or a number with no matching calling code, falls through to
    // here. So does any length outside 8 to 15.
    throw AdminError(Exit::usage,
        QStringLiteral("Numéro de téléphone refusé : « %1 ». Tapez le numéro tel qu'il sera saisi à l'écran de "
                       "connexion : le numéro national, de %2 à %3 chiffres, sans +224 pour la Guinée, ou précédé "
                       "de + et de l'indicatif d'un autre pays.")
            .arg(typed)
            .arg(kShortestNumber)
            .arg(kLongestNumber));
}

QString fullTelephone(const QString& typed)
{
    return signInNumber(typed).full();
}

QString signInAddress(const QString& telephone)
{
    return telephone + u'@' + QString::fromUtf8(deployment::kEmailDomain);
}

// Only the part before the first '@' is read. It goes back through signInNumber as an
// international number, so an address holding just a national number still gets its calling code
// split off.
std::optional<SignInNumber> signInNumberOf(const QString& address)
{
    const QString digits = address.section(u'@', 0, 0);
    // An address that already carries '+' would become "++…", so it is turned away here and not
    // parsed.
    if (digits.isEmpty() || digits.startsWith(u'+'))
        return std::nullopt;
    try {
        // A refusal here means "no number", not an error for the caller.
        return signInNumber(u'+' + digits);
    } catch (const AdminError&) {
        return std::nullopt;
    }
}

void checkName(const QString& nom)
{
    if (nom.trimmed().isEmpty())
        throw AdminError(Exit::usage, QStringLiteral("Le nom de l'administrateur est obligatoire."));
}

QString newCode()
{
    // bounded(1000000) gives 0 to 999999, and zero padding to width 6 keeps the length fixed: 4217
    // becomes "004217".
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

QString signupDate()
{
    // The clock gives microseconds and fromMSecsSinceEpoch wants milliseconds, hence the division
    // by 1000. The time is then shown in the machine's local zone.
    return QDateTime::fromMSecsSinceEpoch(engine::Clock::instance().nowUs() / 1000)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

docdb::Map userDocument(const Club& club, const QString& nom, const QString& telephone, const QString& email,
    const QString& role, const QString& code)
{
    // is_root is true only for the exact role "Administrateur", which readClub looks for.
    return {
        { QStringLiteral("boutique"), club.boutique },
        { QStringLiteral("nom"), nom },
        { QStringLiteral("entreprise"), club.entreprise },
        { QStringLiteral("code"), code },
        { QStringLiteral("telephone"), telephone },
        { QStringLiteral("email"), email },
        { QStringLiteral("role"), role },
        { QStringLiteral("status"), true },
        { QStringLiteral("is_root"), role == QLatin1String("Administrateur") },
        { QStringLiteral("signup_date"), signupDate() },
        { QStringLiteral("subscription_type"), QStringLiteral("free") },
        { QStringLiteral("search_terme"), Utilisateur::searchTermsFor(nom, telephone) },
    };
}

// Only users count here, while checkInit also counts shops.
QCoro::Task<bool> hasClub(std::shared_ptr<docdb::Firestore> db)
{
    auto users = isEmpty(db->collection(kUsers));
    const bool noUser = co_await users;
    co_return !noUser;
}

// Either collection having a document means the club exists. Because this is a coroutine, its
// AdminErrors reach the caller at co_await.
QCoro::Task<> checkInit(std::shared_ptr<docdb::Firestore> db, ClubOptions options)
{
    auto users = isEmpty(db->collection(kUsers));
    const bool noUser = co_await users;
    auto shops = isEmpty(db->collection(kShops));
    const bool noShop = co_await shops;
    if (!noUser || !noShop)
        throw AdminError(Exit::alreadyDone,
            QStringLiteral("Ce dossier de données a déjà un club : korvana-admin init ne s'exécute qu'une fois."));
    // The returned number is not used. The call is made so that a bad number or name is refused
    // before any password is asked for.
    signInNumber(options.telephone);
    checkName(options.nom);
}

QCoro::Task<Club> initClub(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, ClubOptions options, QString password)
{
    auto check = checkInit(db, options);
    co_await check;
    // Every check happens before the first write, so a refused input leaves nothing behind.
    checkPassword(password);
    const QString telephone = fullTelephone(options.telephone);

    Club club;
    // A blank or whitespace-only club name falls back to the deployment's name, which then names
    // both the enterprise and the shop.
    const QString clubName
        = options.club.trimmed().isEmpty() ? QString::fromUtf8(deployment::kName) : options.club.trimmed();
    club.entreprise = { { QStringLiteral("id"), docdb::generateDocumentId() }, { QStringLiteral("nom"), clubName } };
    const docdb::DocumentReference shopRef = db->collection(kShops).doc();
    const docdb::Map shop {
        { QStringLiteral("nom"), clubName },
        { QStringLiteral("email"), QString() },
        { QStringLiteral("telephone"), telephone },
        { QStringLiteral("adresse"), QString() },
        { QStringLiteral("logo"), QString() },
        { QStringLiteral("caisse"), true },
        { QStringLiteral("entreprise"), club.entreprise },
    };
    // The shop document keeps its full form, and the user document embeds the form Boutique gives
    // with toJson(false).
    club.boutique = Boutique::fromJson(shopRef.id(), shop).toJson(false);
    club.adminEmail = signInAddress(telephone);
    club.adminCode = newCode();

    reach(options.beforeStep, QStringLiteral("account"));
    // The account comes first because the user document's id is the account's uid.
    auto claim = claimAccount(db, accounts, club.adminEmail, password);
    const auth::User account = co_await claim;
    club.adminUid = account.uid;

    // One batch: the club exists completely or not at all.
    docdb::WriteBatch batch = db->batch();
    batch.set(shopRef, shop);
    for (const docdb::Map& role : builtInRoles(club.entreprise))
        batch.set(db->collection(kRoles).doc(), role);
    batch.set(db->collection(kUsers).doc(account.uid),
        userDocument(
            club, options.nom.trimmed(), telephone, club.adminEmail, QStringLiteral("Administrateur"), club.adminCode));
    reach(options.beforeStep, QStringLiteral("batch"));
    // If the batch fails, the new account is removed so that a run after the fix can create it
    // again.
    auto commit = commitOrDropAccounts(batch, accounts, { club.adminEmail });
    co_await commit;
    co_return club;
}

QCoro::Task<Club> readClub(std::shared_ptr<docdb::Firestore> db)
{
    // Only the first root user is read. If there are several, which one comes back depends on the
    // query.
    auto task = db->collection(kUsers).where(QStringLiteral("is_root"), "==", true).limit(1).get();
    const docdb::QuerySnapshot roots = co_await task;
    if (roots.empty())
        throw AdminError(
            Exit::failure, QStringLiteral("Aucun club sur cette machine : lancez d'abord korvana-admin init."));
    const docdb::DocumentSnapshot& root = roots.docs().front();
    Club club;
    club.adminUid = root.id();
    // A missing or non-text email or code becomes an empty string rather than an error.
    club.adminEmail
        = root.get(QStringLiteral("email")).isText() ? root.get(QStringLiteral("email")).toText() : QString();
    club.adminCode = root.get(QStringLiteral("code")).isText() ? root.get(QStringLiteral("code")).toText() : QString();
    const docdb::Value entreprise = root.get(QStringLiteral("entreprise"));
    const docdb::Value boutique = root.get(QStringLiteral("boutique"));
    // Only the enterprise and the shop are required, because Club cannot be built without them.
    if (!entreprise.isMap() || !boutique.isMap())
        throw AdminError(Exit::failure, QStringLiteral("L'administrateur du club n'a ni entreprise ni boutique."));
    club.entreprise = entreprise.toMap();
    club.boutique = boutique.toMap();
    co_return club;
}

QCoro::Task<auth::User> claimAccount(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, QString email, QString password)
{
    // The password is checked and normalized once, and the same stored form goes to both creation
    // and reset.
    checkPassword(password);
    const QString stored = auth::normalizedPassword(password);
    auto lookup = accounts.findUserByEmail(email);
    std::optional<auth::User> account = co_await lookup;
    if (!account) {
        try {
            auto create = accounts.createAccount(email, stored);
            auth::User created = co_await create;
            co_return created;
        } catch (const auth::AuthException& e) {
            // Account service failures are turned into AdminErrors so that korvana-admin shows
            // their message and exits with failure.
            throw AdminError(Exit::failure, e.message());
        }
    }
    auto read = db->collection(kUsers).doc(account->uid).get();
    const docdb::DocumentSnapshot user = co_await read;
    // If a user document has this uid, the account is in use and is never taken over.
    if (user.exists())
        throw AdminError(Exit::alreadyDone, QStringLiteral("Un compte existe déjà pour l'adresse %1.").arg(email));
    // No user signs in with it: an interrupted run left it behind, and this run makes it its own.
    auto reset = accounts.setPassword(account->uid, stored);
    co_await reset;
    // A taken-over account is re-enabled so that the administrator can sign in.
    if (account->disabled) {
        auto enable = accounts.setDisabled(account->uid, false);
        co_await enable;
        account->disabled = false;
    }
    co_return *account;
}

QCoro::Task<> commitOrDropAccounts(docdb::WriteBatch& batch, auth::AuthService& accounts, QStringList emails)
{
    // C++ forbids co_await inside a catch handler, so the failure is kept and the removals run
    // after the try block.
    std::exception_ptr failure;
    try {
        auto task = batch.commit();
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // An account without its user document could never sign in: take it back. The batch's
    // failure is the one to report, whatever happens here.
    for (const QString& email : emails) {
        // A removal that fails is ignored, and later emails are still tried.
        try {
            auto removal = accounts.removeUserByEmail(email);
            co_await removal;
        } catch (const std::exception&) {
        }
    }
    // The commit's own exception is what reaches the caller.
    std::rethrow_exception(failure);
}

QCoro::Task<> addMissingRoles(std::shared_ptr<docdb::Firestore> db, docdb::WriteBatch& batch, docdb::Map entreprise)
{
    // The roles query compares against the text-id form that builtInRoles writes.
    const docdb::Map withTextId = RolePermission::entrepriseWithTextId(entreprise);
    auto existing = isEmpty(
        db->collection(kRoles).where(QStringLiteral("entreprise.id"), "==", withTextId.value(QStringLiteral("id"))));
    const bool none = co_await existing;
    // One existing role for the enterprise is enough to skip all of them. Nothing is committed
    // here.
    if (!none)
        co_return;
    for (const docdb::Map& role : builtInRoles(entreprise))
        batch.set(db->collection(kRoles).doc(), role);
}

} // namespace admin
