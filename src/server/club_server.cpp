/*
 * Runs the club's server. The constructor opens the directory's settings, the database, the
 * certificate files and the sign-in store, and turns each failure into a StartError with its exit
 * code. listen subscribes to the database's commits and routes every channel request through
 * answer. A connection becomes a desk only through a successful hello, which stores the desk id as
 * a connection property, and answer refuses every other request before that. pull and hello read
 * the change journal, and commit checks a batch's author and applies it under the batch rule. Each
 * reported commit, and each request that may end sessions, is pushed to the desks.
 */
#include "club_server.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <algorithm>

#include <deployment_settings.h>

#include "models/role_permission.h"
#include "models/utilisateur.h"
#include "platform/auth/auth.h"
#include "platform/auth/sign_in_ops.h"
#include "platform/auth/sign_in_wire.h"
#include "platform/deployment/account_api_wire.h"
#include "platform/docdb/codec.h"
#include "platform/docdb/docdb.h"
#include "platform/docdb/store.h"
#include "platform/net/certificate.h"
#include "platform/net/channel_server.h"
#include "platform/net/error.h"
#include "server/account_requests.h"

namespace server {

namespace {

// Every DirectoryError from opening the directory becomes Exit::notAServer. This covers a missing
// directory, an unreadable port and bad limits, so main exits with that single code for all of
// them.
Config openOrRefuse(const QString& directory)
{
    try {
        return openDirectory(directory);
    } catch (const DirectoryError& e) {
        throw StartError(Exit::notAServer, e.message());
    }
}

// On failure, a file held by another process gives Exit::busy and any other error gives
// Exit::unusable with the store's own message.
std::shared_ptr<docdb::Firestore> openDatabase(const QString& directory)
{
    const QString file = databaseFile(directory);
    try {
        return docdb::Firestore::open(file, { .serverStore = true });
    } catch (const docdb::Error& e) {
        // The lock check runs only after the open has failed, so it tells a busy file apart from a
        // damaged one.
        if (docdb::Firestore::isOpenElsewhere(file))
            throw StartError(Exit::busy,
                QStringLiteral("La base du club (%1) est déjà ouverte par un autre programme (un autre korvana-server, "
                               "ou korvana-admin) : arrêtez-le avant de démarrer celui-ci.")
                    .arg(file));
        throw StartError(Exit::unusable,
            QStringLiteral("La base du club (%1) ne peut pas être ouverte : %2").arg(file, e.message()));
    }
}

// The connection's property that names the desk once it has said hello.
const char* const kDeskProperty = "korvana.desk";

// The property is set only by hello. On a fresh connection it holds an invalid QVariant, so the
// connection is not yet a desk.
bool isDesk(const net::Connection& connection)
{
    return connection.property(kDeskProperty).isValid();
}

// The most changes a pull answers at once, and when the desk does not say.
constexpr int kLargestPull = 5000;
// pull falls back to this when args have no "limit". Any given limit is clamped to
// 1..kLargestPull, so 0 becomes 1 and 9000 becomes 5000.
constexpr int kDefaultPull = 1000;

// Where the server stands, as every answer about the journal tells it.
QJsonObject standing(const docdb::ChangePage& page)
{
    return { { QStringLiteral("epoch"), page.epoch }, { QStringLiteral("current"), double(page.current) },
        { QStringLiteral("oldestKept"), double(page.oldestKept) } };
}

// Returns fallback only when the key is absent; an explicit null fails isDouble and is refused. A
// value is refused when it is a string, negative or fractional. For example, 3.5 fails because
// qint64(3.5) is 3 and 3 differs from 3.5, while 7 passes.
qint64 number(const QJsonObject& args, const QString& key, qint64 fallback)
{
    const QJsonValue v = args.value(key);
    if (v.isUndefined())
        return fallback;
    if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() != double(qint64(v.toDouble())))
        throw docdb::Error(
            docdb::codes::kInvalidArgument, QStringLiteral("« %1 » n'est pas un nombre entier positif.").arg(key));
    return qint64(v.toDouble());
}

// Sent with "permission-denied" when a batch names a person without presenting that person's live
// session.
const QString kSessionRefused
    = QStringLiteral("Votre session n'est plus reconnue par le serveur du club : modification refusée.");

// What the rules read of the store for a batch, on the writer inside the batch's transaction:
// the documents it touches, its author's account and the roles, as the writes will meet them.
rules::Batch batchAsStored(
    docdb::Store& store, const rules::Author& author, const std::vector<docdb::Write>& writes, qint64 nowUs)
{
    // The snapshot is built inside the commit's transaction, so the rule judges the same state the
    // writes will change. A read error on a touched document propagates and refuses the batch. A
    // touched document that does not exist is simply absent from before.
    rules::Batch batch;
    batch.author = author;
    batch.writes = writes;
    batch.nowUs = nowUs;
    for (const docdb::Write& write : writes) {
        const QString path = write.collection + u'/' + write.id;
        // Several writes to one document read it only once, keyed "collection/id".
        if (batch.before.contains(path))
            continue;
        // A document that can't be read is refused with its own "data-loss": what it held
        // (an `is_root`, a system role) can't be checked.
        if (std::optional<docdb::Map> stored = store.get(write.collection, write.id))
            batch.before.insert(path, std::move(*stored));
    }
    // Only a person has an account document. For a desk author, authorDocument stays empty.
    if (author.kind == rules::Author::Kind::User) {
        try {
            // A read error here is flagged rather than thrown, so the rule decides what a damaged
            // account means. A missing account leaves authorDocument empty.
            batch.authorDocument = store.get(Utilisateur::kCollection, author.id);
        } catch (const docdb::Error&) {
            batch.authorDocumentDamaged = true;
        }
    }
    docdb::QuerySpec allRoles;
    allRoles.collection = RolePermission::kCollection;
    try {
        // clear also drops any rows added before the failure, so the rule never sees a partial
        // list of roles.
        for (docdb::StoredDocument& role : store.query(allRoles).docs)
            batch.roles.emplace_back(role.id, std::move(role.data));
    } catch (const docdb::Error&) {
        // A role row that is not a document: the built-in roles only, as the App without its copy.
        batch.roles.clear();
    }
    return batch;
}

} // namespace

// The members are initialized in declaration order. m_directory is made absolute and cleaned first
// because m_config and m_db both read it. The database is opened, and so locked, before the
// certificate files are checked.
ClubServer::ClubServer(const QString& directory) :
    m_directory(QDir::cleanPath(QFileInfo(directory).absoluteFilePath())),
    m_config(openOrRefuse(m_directory)),
    m_db(openDatabase(m_directory))
{
    // Only the existence of the certificate and key is checked here; the channel reads them in
    // listen.
    for (const QString& file : { net::kCertificateFile, net::kKeyFile })
        if (!QFileInfo::exists(QDir(m_directory).filePath(file)))
            throw StartError(Exit::unusable,
                QStringLiteral("Le certificat du serveur manque (%1) : le dossier %2 n'a pas été préparé jusqu'au bout "
                               "par korvana-admin server init.")
                    .arg(file, m_directory));
    // The sign-in operations and the account API share one AuthService. An AuthException from any
    // of the three constructions gives Exit::unusable.
    try {
        m_accounts = std::make_shared<auth::AuthService>(m_directory);
        m_signIn = std::make_unique<auth::SignInOps>(*m_accounts);
        m_accountRequests
            = std::make_unique<AccountRequests>(m_accounts, m_db, QString::fromUtf8(deployment::kEmailDomain));
    } catch (const auth::AuthException& e) {
        throw StartError(Exit::unusable,
            QStringLiteral("Les comptes de connexion ne peuvent pas être ouverts : %1").arg(e.message()));
    }
}

// Defined here so that the unique_ptr members are destroyed where SignInOps, AccountRequests and
// ChannelServer are complete types.
ClubServer::~ClubServer() = default;

// The commit subscription is taken before the channel exists. Until m_channel is set, pushToDesks
// returns at once, so commits made earlier push nothing.
void ClubServer::listen(const QHostAddress& address)
{
    m_committed = m_db->onCommitted([this](qint64 seq) { pushSequence(seq); });
    try {
        m_channel = std::make_unique<net::ChannelServer>(m_directory);
        m_channel->setLimits(m_config.limits);
        m_channel->setHandler([this](net::Connection& connection, QString op, QJsonObject args) {
            return answer(connection, std::move(op), std::move(args));
        });
        m_channel->listen(address, m_config.port);
    } catch (const net::Error& e) {
        // Resetting the channel after a failed listen makes port() report 0 and stops pushToDesks
        // from using it.
        m_channel.reset();
        throw StartError(Exit::unusable,
            QStringLiteral("Le serveur ne peut pas écouter sur le port %1 : %2").arg(m_config.port).arg(e.message()));
    }
}

quint16 ClubServer::port() const
{
    // 0 means the server is not listening.
    return m_channel ? m_channel->port() : 0;
}

void ClubServer::pushSequence(qint64 sequence)
{
    pushToDesks(QStringLiteral("sequence"), { { QStringLiteral("n"), double(sequence) } });
}

void ClubServer::pushToDesks(const QString& name, const QJsonObject& fields)
{
    // Connections that have not said hello receive no push.
    if (!m_channel)
        return;
    for (net::Connection* connection : m_channel->connections())
        if (isDesk(*connection))
            connection->push(name, fields);
}

QCoro::Task<QJsonObject> ClubServer::hello(net::Connection& connection, QJsonObject args)
{
    // The QPointer becomes null if the connection is destroyed while hello waits on the database.
    QPointer<net::Connection> guard(&connection);
    const std::optional<Desk> desk = deskOfToken(args.value(QStringLiteral("token")).toString());
    if (!desk) {
        // Nothing of the token is logged: a near miss would tell part of a real one.
        qWarning("korvana-server: a desk token was refused (%s)", qPrintable(connection.peerAddress().toString()));
        throw docdb::Error(kUnauthenticated,
            QStringLiteral("Ce poste n'est pas reconnu par le serveur du club : donnez-lui un nouveau jeton "
                           "(korvana-admin server add-desk), puis rattachez-le de nouveau (korvana-admin join)."));
    }
    // Known from here on: the requests the desk sends right after its hello, without waiting
    // for the answer, are answered.
    connection.setProperty(kDeskProperty, desk->id);
    // This asks for at most one change after the current sequence, only to learn the standing
    // (epoch, current, oldestKept). The page's changes are not used.
    auto read = m_db->changesAfter(m_db->currentSequence(), 1);
    const docdb::ChangePage page = co_await read;
    // A desk that disconnected during the read gets "unavailable" instead of an answer.
    if (!guard)
        throw docdb::Error(docdb::codes::kUnavailable, QStringLiteral("Le poste s'est déconnecté."));
    QJsonObject answer = standing(page);
    answer.insert(QStringLiteral("desk"), desk->name);
    co_return answer;
}

QCoro::Task<QJsonObject> ClubServer::pull(QJsonObject args)
{
    // A missing "after" reads the journal from 0.
    const qint64 after = number(args, QStringLiteral("after"), 0);
    const int limit = int(std::clamp<qint64>(number(args, QStringLiteral("limit"), kDefaultPull), 1, kLargestPull));
    auto read = m_db->changesAfter(after, limit);
    const docdb::ChangePage page = co_await read;
    QJsonArray changes;
    for (const docdb::Change& c : page.changes)
        changes.append(QJsonObject { { QStringLiteral("seq"), double(c.seq) },
            { QStringLiteral("collection"), c.collection }, { QStringLiteral("id"), c.id },
            // The store's own text, so that integers and timestamps stay exact.
            { QStringLiteral("data"),
                c.data ? QJsonValue(QString::fromStdString(docdb::codec::encode(*c.data))) : QJsonValue() },
            { QStringLiteral("updateTime"), QString::number(c.updateTime.micros()) } });
    // more and through come from the page unchanged, beside the standing fields.
    QJsonObject answer = standing(page);
    answer.insert(QStringLiteral("changes"), changes);
    answer.insert(QStringLiteral("more"), page.more);
    answer.insert(QStringLiteral("through"), double(page.through));
    co_return answer;
}

// The desk id comes from the property that hello set, which answer has already required.
QCoro::Task<rules::Author> ClubServer::authorOf(net::Connection& connection, QJsonObject args)
{
    const QString deskId = connection.property(kDeskProperty).toString();
    const QString uid = args.value(QStringLiteral("author")).toString();
    if (uid.isEmpty())
        co_return rules::Author::desk(deskId);
    // The person is the one whose session the batch presents; the uid alone proves nothing.
    const QJsonValue proof = args.value(QStringLiteral("session"));
    std::optional<QString> signedIn;
    // A missing or non-string "session" leaves signedIn empty, and an empty optional never equals
    // a uid, so the batch is refused.
    if (proof.isString()) {
        try {
            auto resolve = m_signIn->uidOfSession(proof.toString());
            signedIn = co_await resolve;
        } catch (const auth::AuthException& e) {
            // The sign-in store can't say: the desk keeps the batch and sends it again.
            qWarning("korvana-server: a batch's session could not be checked: %s", qPrintable(e.message()));
            throw docdb::Error(docdb::codes::kUnavailable,
                QStringLiteral("Le serveur du club ne peut pas vérifier la session de ce lot pour le moment."));
        }
    }
    // An empty optional, or a uid of another person, is refused. For example, author "u1" with a
    // session resolving to "u2" gives "permission-denied".
    if (signedIn != uid)
        throw docdb::Error(docdb::codes::kPermissionDenied, kSessionRefused);
    co_return rules::Author::user(uid);
}

QCoro::Task<QJsonObject> ClubServer::commit(net::Connection& connection, QJsonObject args)
{
    const QString batchId = args.value(QStringLiteral("batchId")).toString();
    // The writes are decoded before the author is checked, so a malformed batch fails before any
    // session lookup.
    std::vector<docdb::Write> writes
        = docdb::codec::decodeWrites(args.value(QStringLiteral("writes")).toString().toStdString());
    auto identify = authorOf(connection, args);
    const rules::Author author = co_await identify;
    // The lambda runs inside the database's transaction. It captures the author and a copy of
    // m_batchRule taken now, so a later setBatchRule does not affect a batch in flight.
    auto apply = m_db->commitBatch(batchId, std::move(writes),
        [author, rule = m_batchRule](docdb::Store& store, const std::vector<docdb::Write>& writes, qint64 nowUs) {
            return rule(batchAsStored(store, author, writes, nowUs));
        });
    const docdb::CommitResult result = co_await apply;
    co_return QJsonObject { { QStringLiteral("seq"), double(result.seq) },
        { QStringLiteral("alreadyApplied"), result.alreadyApplied } };
}

QCoro::Task<QJsonObject> ClubServer::accountRequest(QJsonObject args)
{
    // An args object that does not decode into a request gets "invalid-argument" without reaching
    // the account API.
    std::optional<deployment::ApiRequest> request = deployment::wire::requestFrom(args);
    if (!request)
        throw docdb::Error(
            docdb::codes::kInvalidArgument, QStringLiteral("La demande à l'API des comptes est mal formée."));
    auto task = m_accountRequests->handle(std::move(*request));
    const deployment::ApiAnswer answer = co_await task;
    // A disabling, a reset or a removal ends sessions at other desks: each checks its own. An
    // enabling ends none, and costs the desks one check.
    if (answer.status == 200)
        pushToDesks(auth::SignInOps::kSessionsEnded);
    co_return deployment::wire::answerFields(answer);
}

// hello is the only request accepted before a connection is a desk. Any other request from a
// non-desk is refused "unauthenticated". An unknown request name gets "invalid-argument" with that
// name in the message.
QCoro::Task<QJsonObject> ClubServer::answer(net::Connection& connection, QString op, QJsonObject args)
{
    if (op == QLatin1String("hello")) {
        auto task = hello(connection, std::move(args));
        co_return co_await task;
    }
    if (!isDesk(connection))
        throw docdb::Error(kUnauthenticated, QStringLiteral("Ce poste ne s'est pas présenté au serveur du club."));
    if (op == QLatin1String("pull")) {
        auto task = pull(std::move(args));
        co_return co_await task;
    }
    if (op == QLatin1String("commit")) {
        auto task = commit(connection, std::move(args));
        co_return co_await task;
    }
    if (auth::SignInOps::handles(op)) {
        // A password change ends the account's sessions at the other desks.
        const bool endsOthers = op == auth::wire::kChangePassword;
        auto task = m_signIn->handle(std::move(op), std::move(args));
        QJsonObject result = co_await task;
        // The push happens only after the request completes; a request that throws pushes nothing.
        if (endsOthers)
            pushToDesks(auth::SignInOps::kSessionsEnded);
        co_return result;
    }
    if (op == deployment::wire::kApi) {
        auto task = accountRequest(std::move(args));
        co_return co_await task;
    }
    throw docdb::Error(
        docdb::codes::kInvalidArgument, QStringLiteral("Demande inconnue du serveur du club : %1").arg(op));
}

// The desks file is read on every call. A read error is logged and treated as an unknown token, so
// hello refuses the desk instead of failing with "io".
std::optional<Desk> ClubServer::deskOfToken(const QString& token) const
{
    try {
        return server::deskOfToken(readDesks(m_directory), token);
    } catch (const DirectoryError& e) {
        qWarning("korvana-server: %s", qPrintable(e.message()));
        return std::nullopt;
    }
}

} // namespace server
