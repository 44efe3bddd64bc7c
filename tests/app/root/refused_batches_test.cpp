#include "platform/docdb/error.h"
#include "root_fixture.h"
#include "services/refused_batches.h"
#include "support/docdb/two_tier.h"
#include "support/notice_recorder.h"

namespace {

using testsupport::waitUntil;
using Op = testsupport::TwoTierDatabase::Operation;

const QString kPassword = QStringLiteral("Secret-42");
const QString kRefusal = QStringLiteral("Vous n'avez pas la permission « Ajouter/Modifier un abonnement ».");

// The root on a desk of a club server (the two-tier arrangement), with two accounts.
class RefusedBatchesTest : public RootFixture {
protected:
    void SetUp() override
    {
        RootFixture::SetUp();
        db = tiers.cache();
        registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
        caissier
            = testsupport::waitFor(authService->createAccount(QStringLiteral("caissier@korvana.local"), kPassword)).uid;
        gerant
            = testsupport::waitFor(authService->createAccount(QStringLiteral("gerant@korvana.local"), kPassword)).uid;
    }

    void signInAs(const QString& who)
    {
        auto& auth = authService->instance();
        if (auth.currentUser())
            testsupport::waitFor(auth.signOut());
        if (!who.isEmpty())
            testsupport::waitFor(auth.signInWithEmailAndPassword(who + QStringLiteral("@korvana.local"), kPassword));
        settle(); // the root hears the new state: the batches from now on carry it as their author
    }

    // A batch written while the server is away, then refused by it when it comes back.
    void refusedWrite(const QString& id)
    {
        tiers.setServerReachable(false);
        testsupport::waitFor(db->doc(QStringLiteral("abonnements/") + id).set({ { "membre", "Awa" } }));
        tiers.failNext(Op::commit, docdb::Error(docdb::codes::kPermissionDenied, kRefusal));
        tiers.setServerReachable(true);
        waitUntil([&] { return testsupport::waitFor(db->outboxSize()) == 0; });
        settle();
    }

    QStringList kept() const { return box->get(RefusedBatches::kStoreKey).toStringList(); }

    testsupport::TwoTierDatabase tiers;
    testsupport::NoticeRecorder notices;
    QString caissier;
    QString gerant;
};

const QString kShown = QStringLiteral("Une modification a été refusée par le serveur du club : ") + kRefusal;

TEST_F(RefusedBatchesTest, ARefusalIsShownToItsAuthorAtOnceOrAtTheirNextSignInOnThisDesk)
{
    startRoot({ connectivity::Result::ethernet });

    // The author is signed in: the notice of a failed write, at once, and nothing kept.
    signInAs(QStringLiteral("caissier"));
    refusedWrite(QStringLiteral("s1"));
    ASSERT_EQ(notices.records().size(), 1);
    EXPECT_EQ(notices.records()[0].kind, NoticeKind::error);
    EXPECT_EQ(notices.records()[0].title, QStringLiteral("Erreur"));
    EXPECT_EQ(notices.records()[0].message, kShown);
    EXPECT_TRUE(kept().isEmpty());

    // Written by the cashier, refused while the manager is signed in: not shown to the manager.
    notices.clear();
    tiers.setServerReachable(false);
    testsupport::waitFor(db->doc(QStringLiteral("abonnements/s2")).set({ { "membre", "Binta" } }));
    signInAs(QStringLiteral("gerant"));
    tiers.failNext(Op::commit, docdb::Error(docdb::codes::kPermissionDenied, kRefusal));
    tiers.setServerReachable(true);
    waitUntil([&] { return testsupport::waitFor(db->outboxSize()) == 0; });
    settle();
    EXPECT_TRUE(notices.records().isEmpty());
    ASSERT_EQ(kept().size(), 1);
    EXPECT_TRUE(kept()[0].contains(caissier) && kept()[0].contains(QStringLiteral("permission-denied")))
        << kept()[0].toStdString();
    EXPECT_FALSE(kept()[0].contains(gerant));

    // Kept in the desk's data directory across a restart, then shown once to its author.
    root.reset();
    settle();
    box = kvstore::Store::open(dir.filePath(QStringLiteral("preferences.json")));
    registry.provide<kvstore::Store>(engine::services::kKeyValue, box);
    startRoot({ connectivity::Result::ethernet });
    EXPECT_TRUE(notices.records().isEmpty()) << "the manager's session came back, not the cashier's";
    signInAs(QStringLiteral("caissier"));
    ASSERT_EQ(notices.records().size(), 1);
    EXPECT_EQ(notices.records()[0].message, kShown);
    EXPECT_TRUE(kept().isEmpty());
    signInAs(QStringLiteral("caissier"));
    EXPECT_EQ(notices.records().size(), 1) << "told once";
}

// The outbox of the last session is sent as the desk starts, before the root is there to
// hear the server: its refusal still reaches the author.
TEST_F(RefusedBatchesTest, ARefusalHeardBeforeTheRootStartedReachesItsAuthor)
{
    startRoot({ connectivity::Result::ethernet });
    signInAs(QStringLiteral("caissier"));
    tiers.setServerReachable(false);
    testsupport::waitFor(db->doc(QStringLiteral("abonnements/s1")).set({ { "membre", "Awa" } }));
    root.reset();
    settle();

    tiers.failNext(Op::commit, docdb::Error(docdb::codes::kPermissionDenied, kRefusal));
    tiers.setServerReachable(true);
    waitUntil([&] { return testsupport::waitFor(db->outboxSize()) == 0; });
    startRoot({ connectivity::Result::ethernet });
    ASSERT_EQ(notices.records().size(), 1);
    EXPECT_EQ(notices.records()[0].message, kShown);
}

// A batch written while nobody was signed in has nobody to be shown to, now or later.
TEST_F(RefusedBatchesTest, ARefusalWithoutAuthorIsNeitherShownNorKept)
{
    startRoot({ connectivity::Result::ethernet });
    signInAs(QString());
    refusedWrite(QStringLiteral("s1"));
    signInAs(QStringLiteral("caissier"));
    EXPECT_TRUE(notices.records().isEmpty());
    EXPECT_TRUE(kept().isEmpty());
}

TEST(RefusedBatchesText, SeveralRefusalsOfOneAuthorMakeOneNoticeWithEachReasonOnce)
{
    const struct {
        QStringList messages;
        QString shown;
    } cases[] = {
        { { QStringLiteral("A.") }, QStringLiteral("Une modification a été refusée par le serveur du club : A.") },
        { { QStringLiteral("A."), QStringLiteral("B."), QStringLiteral("A.") },
            QStringLiteral("3 modifications ont été refusées par le serveur du club : A. B.") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefusedBatches::noticeText(c.messages), c.shown);
}

TEST(RefusedBatchesText, TheStoresOwnRefusalsAreToldInFrenchAndTheRulesInTheirWords)
{
    const struct {
        docdb::Error error;
        QString reason;
    } cases[] = {
        { docdb::Error(docdb::codes::kNotFound, QStringLiteral("No document to update: abonnements/a1")),
            QStringLiteral("la fiche modifiée n'existe plus, elle a été supprimée depuis un autre poste.") },
        { docdb::Error(
              docdb::codes::kPermissionDenied, QStringLiteral("Vous n'avez pas le droit de modifier les rôles.")),
            QStringLiteral("Vous n'avez pas le droit de modifier les rôles.") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefusedBatches::reasonOf(c.error), c.reason) << c.error.code().toStdString();
}

} // namespace
