#include "club_setup.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <deployment_settings.h>

#include "admin_error.h"
#include "engine/clock.h"
#include "models/boutique.h"
#include "models/role_permission.h"
#include "platform/auth/auth.h"
#include "platform/deployment/password_rule.h"
#include "platform/docdb/docdb.h"

namespace admin {

namespace {

const QString kUsers = QStringLiteral("utilisateurs");
const QString kShops = QStringLiteral("boutiques");
const QString kRoles = QStringLiteral("roles");

docdb::Map userDocument(const Club& club, const QString& nom, const QString& telephone, const QString& email,
    const QString& role, const QString& code)
{
    // Keys in the order of the account form.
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
    };
}

void checkPassword(const QString& password)
{
    if (const std::optional<QString> problem = deployment::passwordProblem(password))
        throw AdminError(Exit::usage, *problem);
}

QCoro::Task<bool> isEmpty(docdb::Query query)
{
    auto task = query.limit(1).get();
    const docdb::QuerySnapshot snapshot = co_await task;
    co_return snapshot.empty();
}

QCoro::Task<auth::User> createAccount(auth::AuthService& accounts, QString email, QString password)
{
    try {
        auto task = accounts.createAccount(email, deployment::normalizedPassword(password));
        auth::User user = co_await task;
        co_return user;
    } catch (const auth::AuthException& e) {
        if (e.code() == auth::codes::kEmailAlreadyInUse)
            throw AdminError(Exit::alreadyDone, QStringLiteral("Un compte existe déjà pour l'adresse %1.").arg(email));
        throw AdminError(Exit::failure, e.message());
    }
}

QCoro::Task<> commitOrDropAccount(docdb::WriteBatch batch, auth::AuthService& accounts, QString email)
{
    std::exception_ptr failure;
    try {
        auto task = batch.commit();
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An account without its user document could never sign in: take it back.
        auto removal = accounts.removeUserByEmail(email);
        co_await removal;
        std::rethrow_exception(failure);
    }
}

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

QString fullTelephone(const QString& typed)
{
    QString text = typed;
    text.remove(QLatin1Char(' '));
    const bool international = text.startsWith(QLatin1Char('+'));
    if (international)
        text.remove(0, 1);
    bool digits = !text.isEmpty();
    for (QChar c : text)
        digits = digits && c.isDigit() && c.unicode() < 128;
    if (!digits)
        throw AdminError(Exit::usage, QStringLiteral("Numéro de téléphone invalide : %1").arg(typed));
    return international ? text : QStringLiteral("224") + text;
}

QString signInAddress(const QString& telephone)
{
    return telephone + u'@' + QString::fromUtf8(deployment::kEmailDomain);
}

QString newCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

QString signupDate()
{
    return QDateTime::fromMSecsSinceEpoch(engine::Clock::instance().nowUs() / 1000)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QCoro::Task<bool> hasClub(std::shared_ptr<docdb::Firestore> db)
{
    auto users = isEmpty(db->collection(kUsers));
    const bool noUser = co_await users;
    co_return !noUser;
}

QCoro::Task<Club> initClub(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, ClubOptions options, QString password)
{
    auto users = isEmpty(db->collection(kUsers));
    const bool noUser = co_await users;
    auto shops = isEmpty(db->collection(kShops));
    const bool noShop = co_await shops;
    if (!noUser || !noShop)
        throw AdminError(Exit::alreadyDone,
            QStringLiteral("Ce dossier de données a déjà un club : korvana-admin init ne s'exécute qu'une fois."));
    const QString telephone = fullTelephone(options.telephone);
    if (options.nom.trimmed().isEmpty())
        throw AdminError(Exit::usage, QStringLiteral("Le nom de l'administrateur est obligatoire (--name)."));
    checkPassword(password);

    Club club;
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
    club.boutique = Boutique::fromJson(shopRef.id(), shop).toJson(false);
    club.adminEmail = signInAddress(telephone);
    club.adminCode = newCode();

    auto create = createAccount(accounts, club.adminEmail, password);
    const auth::User account = co_await create;
    club.adminUid = account.uid;

    // One batch: the club exists completely or not at all.
    docdb::WriteBatch batch = db->batch();
    batch.set(shopRef, shop);
    for (const docdb::Map& role : builtInRoles(club.entreprise))
        batch.set(db->collection(kRoles).doc(), role);
    batch.set(db->collection(kUsers).doc(account.uid),
        userDocument(
            club, options.nom.trimmed(), telephone, club.adminEmail, QStringLiteral("Administrateur"), club.adminCode));
    auto commit = commitOrDropAccount(std::move(batch), accounts, club.adminEmail);
    co_await commit;
    co_return club;
}

QCoro::Task<Club> readClub(std::shared_ptr<docdb::Firestore> db)
{
    auto task = db->collection(kUsers).where(QStringLiteral("is_root"), "==", true).limit(1).get();
    const docdb::QuerySnapshot roots = co_await task;
    if (roots.empty())
        throw AdminError(
            Exit::failure, QStringLiteral("Aucun club sur cette machine : lancez d'abord korvana-admin init."));
    const docdb::DocumentSnapshot& root = roots.docs().front();
    Club club;
    club.adminUid = root.id();
    club.adminEmail
        = root.get(QStringLiteral("email")).isText() ? root.get(QStringLiteral("email")).toText() : QString();
    club.adminCode = root.get(QStringLiteral("code")).isText() ? root.get(QStringLiteral("code")).toText() : QString();
    const docdb::Value entreprise = root.get(QStringLiteral("entreprise"));
    const docdb::Value boutique = root.get(QStringLiteral("boutique"));
    if (!entreprise.isMap() || !boutique.isMap())
        throw AdminError(Exit::failure, QStringLiteral("L'administrateur du club n'a ni entreprise ni boutique."));
    club.entreprise = entreprise.toMap();
    club.boutique = boutique.toMap();
    co_return club;
}

QCoro::Task<> ensureRoles(std::shared_ptr<docdb::Firestore> db, docdb::Map entreprise)
{
    const docdb::Map withTextId = RolePermission::entrepriseWithTextId(entreprise);
    auto existing = isEmpty(
        db->collection(kRoles).where(QStringLiteral("entreprise.id"), "==", withTextId.value(QStringLiteral("id"))));
    const bool none = co_await existing;
    if (!none)
        co_return;
    docdb::WriteBatch batch = db->batch();
    for (const docdb::Map& role : builtInRoles(entreprise))
        batch.set(db->collection(kRoles).doc(), role);
    auto commit = batch.commit();
    co_await commit;
}

QCoro::Task<QString> createStaff(std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, Club club,
    QString nom, QString telephone, QString role, QString password)
{
    checkPassword(password);
    const QString email = signInAddress(telephone);
    auto create = createAccount(accounts, email, password);
    const auth::User account = co_await create;
    docdb::WriteBatch batch = db->batch();
    batch.set(db->collection(kUsers).doc(account.uid), userDocument(club, nom, telephone, email, role, newCode()));
    auto commit = commitOrDropAccount(std::move(batch), accounts, email);
    co_await commit;
    co_return account.uid;
}

} // namespace admin
