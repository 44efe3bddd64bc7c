// Several desks of one club: what desk A writes reaches desk B's door and lists, and B's door
// keeps working from its copy while the server is away.
#include "app/sale/sale_fixture.h"
#include "app/subscriptions/subscriptions_fixture.h"
#include "models/abonnement.h"
#include "platform/deployment/server_upstream.h"
#include "server/club_server.h"
#include "support/deployment/loopback_club.h"
#include "widgets/paginated_list.h"

namespace {

using testsupport::Desk;

const QString kCard = QStringLiteral("0c0c0c01");

// A club server with desks A and B; the App, with its card-reader service on the scripted
// reader in virtual time, runs at B.
class Desks : public ::testing::Test, protected testsupport::LoopbackClub {
protected:
    void SetUp() override
    {
        const admin::Club club = seedClub();
        a = reachableDesk(QStringLiteral("a"), m_tokenA);
        b = reachableDesk(QStringLiteral("b"), m_tokenB);
        // The server takes A's sales and deletions from someone allowed to make them; B's door
        // writes its check-ins with nobody signed in.
        root = signIn(a, club.adminEmail);
        side = std::make_unique<saletest::SaleSide>(nullptr, b.db);
    }
    void TearDown() override
    {
        root = {};
        a = {};
        b = {};
        closeDesks(); // while the virtual clock that their timers use is there
        stopServer();
        side.reset();
    }

    bool run(const std::function<bool()>& condition) { return side->runUntil(condition); }

    static bool heldAt(const Desk& desk, const QString& path)
    {
        const QStringList parts = path.split(u'/');
        return testsupport::waitFor(desk.db->getLocal(parts[0], parts[1])).exists();
    }
    // The presences of the card's member that a desk holds.
    static qsizetype presencesAt(const Desk& desk)
    {
        return testsupport::waitFor(
            desk.db->collection(QStringLiteral("presences"))
                .where(QStringLiteral("membre.id"), docdb::Operator::Equal, QStringLiteral("m-") + kCard)
                .get(docdb::Source::cache))
            .size();
    }

    // A subscription of the card that runs today, written at A and held at B.
    void sellAtA()
    {
        const QDateTime now = side->clock->now();
        testsupport::waitFor(
            a.db->doc(QStringLiteral("abonnements/s1"))
                .set(nfctest::abonnementDoc(QStringLiteral("m-") + kCard, now.addDays(-3), now.addDays(27), kCard)));
        ASSERT_TRUE(run([&] { return heldAt(b, QStringLiteral("abonnements/s1")); }));
    }

    void startDoor()
    {
        nfctest::Driven<nfctest::Unit> starting(nfctest::asUnit(side->manager->start(true)));
        ASSERT_TRUE(run([&] { return starting.done(); }));
        ASSERT_TRUE(side->manager->accessLoopRunning());
    }

    // Lays the card at B's reader and answers the signal it got and the notice's title.
    std::pair<QByteArray, QString> cardAtB()
    {
        side->notices.clear();
        const qsizetype sentBefore = side->platform->transmitted().size();
        side->platform->layCard(QByteArray::fromHex(kCard.toLatin1()));
        const bool handled = run([&] { return !side->notices.records().isEmpty(); });
        side->settle();
        side->platform->liftCard();
        side->settle();
        if (!handled)
            return {};
        const QList<QByteArray> sent = side->platform->transmitted().mid(sentBefore);
        return { sent.size() > 1 ? sent[1] : QByteArray(), side->notices.records().first().title };
    }

    Desk a;
    Desk b;
    testsupport::SignedIn root;
    std::unique_ptr<saletest::SaleSide> side;
};

// B's door opens for a subscription sold at A, and no longer once A deleted it: B's copy lost
// it, and B refuses the card as one without a subscription.
TEST_F(Desks, ASubscriptionDeletedAtOneDeskNoLongerOpensTheOthersDoor)
{
    sellAtA();
    startDoor();
    EXPECT_EQ(cardAtB(), std::make_pair(nfctest::kGranted, QStringLiteral("Abonnement valide")));

    testsupport::waitFor(a.db->doc(QStringLiteral("abonnements/s1")).remove());
    ASSERT_TRUE(run([&] { return !heldAt(b, QStringLiteral("abonnements/s1")); }));
    side->clock->advance(std::chrono::seconds(3)); // the same card again is no repeat any more
    EXPECT_EQ(cardAtB(), std::make_pair(nfctest::kDenied, QStringLiteral("Carte non reconnue")));
}

// The server away, B's door grants from its copy and records the presence; once the server is
// back, A holds that presence once, and so do B and the server.
TEST_F(Desks, ThePresenceRecordedWhileTheServerIsAwayReachesTheOtherDeskOnce)
{
    sellAtA();
    startDoor();
    stopServer();
    ASSERT_TRUE(run([&] { return !a.upstream->isReachable() && !b.upstream->isReachable(); }));

    EXPECT_EQ(cardAtB(), std::make_pair(nfctest::kGranted, QStringLiteral("Abonnement valide")));
    ASSERT_TRUE(run([&] { return presencesAt(b) == 1; }));
    EXPECT_EQ(outbox(b), 1);

    startServer();
    ASSERT_TRUE(run([&] { return presencesAt(a) == 1 && outbox(b) == 0; }));
    side->settle(200); // anything that would come twice has come
    EXPECT_EQ(presencesAt(a), 1);
    EXPECT_EQ(presencesAt(b), 1);
    EXPECT_EQ(testsupport::waitFor(m_server->db()->collection(QStringLiteral("presences")).get()).size(), 1);
}

// A sale made at A shows in B's list of subscriptions that follows its pages, with nothing
// done at B.
TEST_F(Desks, ASaleAtOneDeskShowsInTheOthersFollowedSubscriptionList)
{
    PaginatedListModel list(PaginatedListModel::liveOptionsOf<Abonnement>(25, true));
    list.setQuery(QStringLiteral("k"), Abonnement::paginate(std::nullopt, QString(), QString(), QString()));
    ASSERT_TRUE(run([&] { return !list.loading(); }));
    EXPECT_EQ(list.shownCount(), 0);

    const QDateTime now = side->clock->now();
    testsupport::waitFor(a.db->doc(QStringLiteral("abonnements/s1"))
                             .set(subtest::abonnement(subtest::membre(QStringLiteral("Awa"), QStringLiteral("Camara")),
                                 now.addDays(-1), now.addDays(29))));
    ASSERT_TRUE(run([&] { return list.shownCount() == 1; }));
    EXPECT_EQ(list.document(list.rowCount() - 1).id(), QStringLiteral("s1"));
    EXPECT_FALSE(list.error().has_value());
}

} // namespace
