/*
 * Tests, against a real club server on loopback, which writes each author may commit.
 * ServerRulesTest seeds a club with users of several roles, a member and a tariff, then sends
 * batches either through signed-in desks or as hand-built channel messages. The helpers set,
 * update and remove split a "collection/id" path at its first slash into a docdb::Write, and
 * committed turns a commit's outcome into "allowed" or the refusal's code. Each case compares the
 * server's document and currentSequence before and after: a refusal must leave both unchanged, and
 * an allowed write must advance the sequence by exactly one.
 */
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "platform/docdb/codec.h"
#include "platform/net/channel_client.h"
#include "server_upstream_fixture.h"
#include "support/documents.h"
#include "support/value_print.h"

namespace {

using namespace upstreamtest;
using docdb::Write;
using testsupport::waitUntil;

// One fixed instant shared by every check-in and sale, so documents built twice compare equal, as
// in the final EXPECT_EQ against the sent sale.
const QDateTime kMorning(QDate(2026, 3, 2), QTime(9, 0));

// The member copy embedded in check-ins and sales; its id m1 is the member SetUp writes to the
// server.
docdb::Map membreCopie()
{
    return testsupport::membreCopie(QStringLiteral("m1"), QStringLiteral("Awa"), QStringLiteral("Camara"));
}

// Every field is text, unlike the badly typed case below where "nom" is the integer 12.
docdb::Map membre()
{
    return { { "prenom", "Awa" }, { "nom", "Camara" }, { "telephone", "620000001" } };
}

// Seeded at programmes/p1 and reused as root's new tariff at programmes/p2.
docdb::Map programme()
{
    return { { "nom", "Mensuel" }, { "type", "Mensuel" }, { "prix", 150000 } };
}

docdb::Map checkIn()
{
    return testsupport::presenceDocument(membreCopie(), kMorning.date(), kMorning);
}

// Only the first slash splits: "programmes/p2" gives collection "programmes" and id "p2".
Write set(const QString& path, docdb::Map data)
{
    const qsizetype slash = path.indexOf(u'/');
    return { Write::Type::Set, path.left(slash), path.mid(slash + 1), std::move(data) };
}

// Builds an Update carrying one field, parsed with docdb::FieldPath::parse, and its new value.
Write update(const QString& path, const QString& field, docdb::Value value)
{
    const qsizetype slash = path.indexOf(u'/');
    Write w { Write::Type::Update, path.left(slash), path.mid(slash + 1) };
    w.fields.emplace_back(docdb::FieldPath::parse(field), std::move(value));
    return w;
}

Write remove(const QString& path)
{
    const qsizetype slash = path.indexOf(u'/');
    return { Write::Type::Delete, path.left(slash), path.mid(slash + 1) };
}

// A club on the server with its root administrator, a Manager, a Caissier and a Manager whose
// account is disabled, each with a sign-in account; a member, a tariff.
class ServerRulesTest : public ServerUpstreamTest {
protected:
    // Base SetUp runs first so the loopback server exists before seedClub and addUser write to it.
    void SetUp() override
    {
        ServerUpstreamTest::SetUp();
        m_club = seedClub();
        m_manager = addUser(m_club, QStringLiteral("224610000002"), QStringLiteral("Manager"));
        m_caissier = addUser(m_club, QStringLiteral("224610000001"), QStringLiteral("Caissier"));
        m_disabled
            = addUser(m_club, QStringLiteral("224610000003"), QStringLiteral("Manager"), { { "status", false } });
        // Written through the server's own database rather than a desk, so m1 and p1 exist before
        // any author's batch is judged.
        testsupport::waitFor(m_server->db()->doc(QStringLiteral("membres/m1")).set(membre()));
        testsupport::waitFor(m_server->db()->doc(QStringLiteral("programmes/p1")).set(programme()));
    }

    // Returns nullopt for a missing document, so "absent" stays distinct from an empty map in
    // before/after comparisons.
    std::optional<docdb::Map> onServer(const QString& path)
    {
        const docdb::DocumentSnapshot snap = testsupport::waitFor(m_server->db()->doc(path).get());
        return snap.exists() ? std::optional<docdb::Map>(snap.data()) : std::nullopt;
    }

    admin::Club m_club;
    auth::User m_manager;
    auth::User m_caissier;
    auth::User m_disabled;
};

// The answer of the server to a desk's batch: "allowed" or the refusal's code.
QString committed(const Desk& desk, std::vector<Write> writes)
{
    // A refused batch comes back as a docdb::Error thrown out of waitFor; its code is the case's
    // expected string.
    try {
        testsupport::waitFor(desk.db->commit(std::move(writes)));
        return QStringLiteral("allowed");
    } catch (const docdb::Error& e) {
        return e.code();
    }
}

// Real sessions at their own desks through the real server: what each may write, and a refused
// batch leaves the server's document and its numbers as they were (the desk's copy too).
TEST_F(ServerRulesTest, EachAuthorWritesWhatItsRightsAllow)
{
    // Five sign-in accounts, plus door: a desk on the second token with nobody signed in.
    enum Who { root, manager, caissier, disabled, ended, door };
    // Signed in like the others, then disabled below, to give the "ended" case a session the
    // server has already dropped.
    const auth::User second = addUser(m_club, QStringLiteral("224610000004"), QStringLiteral("Caissier"));
    std::map<Who, Desk> desks;
    std::vector<SignedIn> people;
    const std::pair<Who, auth::User> accounts[] = { { root, { m_club.adminUid, m_club.adminEmail, false } },
        { manager, m_manager }, { caissier, m_caissier }, { disabled, m_disabled }, { ended, second } };
    for (const auto& [who, account] : accounts) {
        // Each author gets a separate desk named from its enum value; people keeps every sign-in
        // alive for the whole loop.
        desks[who] = reachableDesk(QStringLiteral("desk-%1").arg(int(who)), m_tokenA);
        people.push_back(signIn(desks[who], account.email));
    }
    desks[door] = reachableDesk(QStringLiteral("door"), m_tokenB);
    // Disabling the sign-in account ends its sessions on the server; the desk still holds its own.
    ASSERT_TRUE(testsupport::waitFor(m_server->accounts().setDisabled(second.uid, true)));

    const QString managerDoc = QStringLiteral("utilisateurs/") + m_manager.uid;
    const QString caissierDoc = QStringLiteral("utilisateurs/") + m_caissier.uid;
    const QString rootDoc = QStringLiteral("utilisateurs/") + m_club.adminUid;
    const docdb::Map vente = testsupport::abonnementDocument(membreCopie(), kMorning, kMorning.addMonths(1));
    const docdb::Map administrateur = admin::userDocument(m_club, QStringLiteral("Kadiatou Bah"),
        QStringLiteral("224610000009"), admin::signInAddress(QStringLiteral("224610000009")),
        QStringLiteral("Administrateur"), QStringLiteral("654321"));
    const struct {
        const char* name;
        Who who;
        Write write;
        const char* expected;
    } cases[] = {
        { "root adds a tariff", root, set(QStringLiteral("programmes/p2"), programme()), "allowed" },
        { "root adds an administrator", root, set(QStringLiteral("utilisateurs/u9"), administrateur), "allowed" },
        { "a Manager adds an administrator", manager, set(QStringLiteral("utilisateurs/u8"), administrateur),
            "permission-denied" },
        { "root's own role", root, update(rootDoc, QStringLiteral("role"), "Caissier"), "permission-denied" },
        { "a Manager edits a tariff", manager, update(QStringLiteral("programmes/p1"), QStringLiteral("prix"), 160000),
            "allowed" },
        { "a Manager deletes a tariff", manager, remove(QStringLiteral("programmes/p1")), "permission-denied" },
        { "a Manager renames the Caissier", manager, update(caissierDoc, QStringLiteral("nom"), "Binta"), "allowed" },
        { "a Manager edits root", manager, update(rootDoc, QStringLiteral("nom"), "X"), "permission-denied" },
        { "a Caissier sells", caissier, set(QStringLiteral("abonnements/a1"), vente), "allowed" },
        { "a Caissier edits a tariff", caissier, update(QStringLiteral("programmes/p1"), QStringLiteral("prix"), 1),
            "permission-denied" },
        { "a Caissier disables the Manager", caissier, update(managerDoc, QStringLiteral("status"), false),
            "permission-denied" },
        { "a Caissier sells a badly typed member", caissier,
            set(QStringLiteral("membres/m2"), { { "prenom", "Awa" }, { "nom", 12 } }), "invalid-argument" },
        { "a disabled account checks a member in", disabled, set(QStringLiteral("presences/n1"), checkIn()),
            "permission-denied" },
        { "a session that a disabling ended", ended, set(QStringLiteral("presences/n1"), checkIn()),
            "permission-denied" },
        { "the desk checks a member in", door, set(QStringLiteral("presences/n2"), checkIn()), "allowed" },
        { "the desk edits a member", door, update(QStringLiteral("membres/m1"), QStringLiteral("nom"), "Diallo"),
            "permission-denied" },
    };
    // Cases run in order on shared state: the tariff edit to 160000 lands before the refused
    // delete, so p1 still exists when the Caissier tries to edit it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Desk& desk = desks[c.who];
        const QString path = c.write.collection + u'/' + c.write.id;
        const std::optional<docdb::Map> before = onServer(path);
        // Each allowed commit should add exactly one to this sequence, e.g. 7 becomes 8.
        const qint64 seq = m_server->db()->currentSequence();
        EXPECT_EQ(committed(desk, { c.write }), QString::fromUtf8(c.expected));
        // An allowed write must also change the server's document, so the target cannot already
        // hold the written data.
        if (QLatin1String(c.expected) == QLatin1String("allowed")) {
            EXPECT_EQ(m_server->db()->currentSequence(), seq + 1);
            EXPECT_NE(onServer(path), before);
            continue;
        }
        // Refused: neither the server's sequence nor its document moved.
        EXPECT_EQ(m_server->db()->currentSequence(), seq);
        EXPECT_EQ(onServer(path), before);
        // Reads the desk's own local copy, which must also be back to the server's state after the
        // refusal.
        const docdb::DocumentSnapshot mine = testsupport::waitFor(desk.db->doc(path).get(docdb::Source::cache));
        EXPECT_EQ(mine.exists() ? std::optional<docdb::Map>(mine.data()) : std::nullopt, before);
    }
}

// Messages written by hand on a Caissier's channel: its session proves it is the Caissier and
// nobody else, and grants the Caissier's rights only. A refused batch sent again is refused
// again.
TEST_F(ServerRulesTest, HandMadeBatchesOfACaissierAreRefused)
{
    Desk desk = reachableDesk(QStringLiteral("a"), m_tokenA);
    net::ChannelClient& channel = desk.upstream->channel();
    const QJsonObject signedIn = testsupport::waitFor(channel.request(
        QStringLiteral("auth.signIn"), { { "email", m_caissier.email }, { "password", testsupport::kDemoPassword } }));
    // The raw session string the server issued to the Caissier, reused in the hand-built messages
    // below.
    const QString session = signedIn.value(QStringLiteral("session")).toString();
    ASSERT_FALSE(session.isEmpty());
    const QString own = QStringLiteral("utilisateurs/") + m_caissier.uid;
    // A session string the server never issued.
    const QString forged = QString(43, u'A');

    const char* const sessionRefused
        = "Votre session n'est plus reconnue par le serveur du club : modification refusée.";
    const struct {
        const char* name;
        QString author;
        QString session;
        Write write;
        const char* code;
        const char* message;
    } cases[] = {
        { "its own is_root", m_caissier.uid, session, update(own, QStringLiteral("is_root"), true), "permission-denied",
            "Sur votre propre compte, seul le nom peut être modifié." },
        { "a role document", m_caissier.uid, session,
            set(QStringLiteral("roles/rn"),
                { { "nom", "Caissier" }, { "permissions", docdb::Array { "gererLesRoles" } },
                    { "entreprise", m_club.entreprise }, { "is_system", false } }),
            "permission-denied", "Vous n'avez pas la permission « Gérer les rôles et permissions »." },
        { "a badly typed member", m_caissier.uid, session,
            set(QStringLiteral("membres/m2"), { { "prenom", "Awa" }, { "nom", 12 } }), "invalid-argument",
            "Document illisible (membres/m2) : « nom » doit être du texte (trouvé : integer)." },
        { "root as author with the Caissier's session", m_club.adminUid, session,
            update(QStringLiteral("programmes/p1"), QStringLiteral("prix"), 1), "permission-denied", sessionRefused },
        { "a forged session", m_caissier.uid, forged, set(QStringLiteral("presences/n1"), checkIn()),
            "permission-denied", sessionRefused },
        { "an author without a session", m_caissier.uid, QString(), set(QStringLiteral("presences/n1"), checkIn()),
            "permission-denied", sessionRefused },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.write.collection + u'/' + c.write.id;
        const std::optional<docdb::Map> before = onServer(path);
        const qint64 seq = m_server->db()->currentSequence();
        // The author is sent apart from the session, so the server can be tested on whether the
        // two agree; each case gets its own batchId.
        QJsonObject args { { "batchId", QStringLiteral("hand-%1").arg(++n) }, { "author", c.author },
            { "writes", QString::fromStdString(docdb::codec::encodeWrites({ c.write })) } };
        // The "session" key is left out entirely, not sent empty, for the case without one.
        if (!c.session.isEmpty())
            args.insert(QStringLiteral("session"), c.session);
        // The same message, same batchId included, is sent twice; both must be refused with the
        // same code and message, so a refusal is never answered as already applied.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                testsupport::waitFor(channel.request(QStringLiteral("commit"), args));
                // Reaching this line means the server accepted a batch it had to refuse.
                ADD_FAILURE() << "applied";
            } catch (const docdb::Error& e) {
                EXPECT_EQ(e.code(), QString::fromUtf8(c.code));
                EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            }
        }
        EXPECT_EQ(m_server->db()->currentSequence(), seq);
        EXPECT_EQ(onServer(path), before);
    }

    // The same session on the Caissier's own check-in is the Caissier's.
    const QJsonObject applied = testsupport::waitFor(channel.request(QStringLiteral("commit"),
        { { "batchId", "hand-ok" }, { "author", m_caissier.uid }, { "session", session },
            { "writes",
                QString::fromStdString(
                    docdb::codec::encodeWrites({ set(QStringLiteral("presences/n1"), checkIn()) })) } }));
    // hand-ok is a batchId never used before, and the earlier refusals left presences/n1 absent,
    // so this is a first application.
    EXPECT_FALSE(applied.value(QStringLiteral("alreadyApplied")).toBool());
    EXPECT_TRUE(onServer(QStringLiteral("presences/n1")));
}

// A sale written offline, then a sign-out: the session stays on the server until the batch is
// sent, so the batch is still the Caissier's; then it ends there too. The session's handle is
// in the desk's private file meanwhile (also across a restart), the outbox names the uid only.
TEST_F(ServerRulesTest, AnOfflineBatchSentAfterSignOutIsStillApplied)
{
    Desk desk = reachableDesk(QStringLiteral("a"), m_tokenA);
    SignedIn caissier = signIn(desk, m_caissier.email);
    // The session handle the desk's store keeps for the Caissier's uid.
    const QString handle = caissier.sessions->sessionOf(m_caissier.uid);
    ASSERT_FALSE(handle.isEmpty());

    stopServer();
    // Waiting until the desk sees the server gone makes the sale land in its outbox instead of
    // reaching the server.
    waitUntil([&] { return !desk.upstream->isReachable(); });
    const docdb::Map vente = testsupport::abonnementDocument(membreCopie(), kMorning, kMorning.addMonths(1));
    testsupport::waitFor(desk.db->doc(QStringLiteral("abonnements/a1")).set(vente));
    testsupport::waitFor(caissier.accounts->instance().signOut());
    // Writes made after the sign-out carry no author.
    desk.db->setAuthor(QString());
    EXPECT_FALSE(caissier.accounts->instance().currentUser());
    // Signing out does not drop the handle while the batch waits to be sent.
    EXPECT_EQ(caissier.sessions->sessionOf(m_caissier.uid), handle);
    QFile kept(caissier.sessions->path());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Neither group nor others may read the file holding the handle.
    EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // No entry under the default instance key remains, so the file no longer signs anyone in, yet
    // still holds the handle.
    EXPECT_FALSE(QJsonDocument::fromJson(kept.readAll()).object().contains(auth::kDefaultInstance));
    // Both the database file and its write-ahead log are searched for the handle's bytes.
    for (const QString& file : { desk.db->filePath(), desk.db->filePath() + QStringLiteral("-wal") }) {
        QFile stored(file);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_FALSE(stored.readAll().contains(handle.toLatin1())) << "the outbox keeps the uid only";
    }
    // The desk's sign-in starts again meanwhile: the signed-out session is read back from its file.
    const QString sessionsDirectory = QFileInfo(caissier.sessions->path()).absolutePath();
    // Releases the old store before a new one opens the same directory.
    caissier = {};
    // Stands in for a restart of the desk's sign-in: a new backend over the same channel and
    // directory, handed to the upstream with the desk's database.
    const auto restarted = auth::RemoteBackend::create(desk.upstream->channel(), sessionsDirectory);
    desk.upstream->presentSessions(restarted, desk.db);
    EXPECT_EQ(restarted->sessionOf(m_caissier.uid), handle);

    startServer();
    // Once the outbox is empty the sale has been sent with the kept session.
    waitUntil([&] { return outbox(desk) == 0; });
    EXPECT_EQ(onServer(QStringLiteral("abonnements/a1")), vente);
    // The handle is removed from the store only after its last batch went through.
    waitUntil([&] { return restarted->sessionOf(m_caissier.uid).isEmpty(); });
    const QJsonObject restored = testsupport::waitFor(
        desk.upstream->channel().request(QStringLiteral("auth.restore"), { { "session", handle } }));
    EXPECT_TRUE(restored.isEmpty()) << "the session ended on the server";
}

} // namespace
