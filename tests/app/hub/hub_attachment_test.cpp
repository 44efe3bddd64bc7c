// The hub's enterprise attachment: once per run after the first frame, and the reloads that
// follow an attachment that changed documents.
#include "hub_fixture.h"
#include "screens/abonnement_page.h"

using namespace hubtest;

namespace {

class HubAttachment : public ::testing::Test {
protected:
    HubSide side;

    // Follows what the hub reloads, in order, on the subscriptions page.
    void record(SportHubPage* hub)
    {
        side.events.clear();
        QObject::connect(hub->abonnementPage(), &AbonnementPage::listKeyChanged, hub,
            [this] { side.events.append(QStringLiteral("liste")); });
        QObject::connect(hub->abonnementPage(), &AbonnementPage::programmesChanged, hub,
            [this] { side.events.append(QStringLiteral("programmes")); });
    }
    // The attachment answers `result` once the returned event is set.
    std::shared_ptr<asynctools::Event> holdMigration(SportMigrationResult result)
    {
        auto gate = std::make_shared<asynctools::Event>();
        SportHubPage::setMigration([&side = side, gate, result]() -> QCoro::Task<SportMigrationResult> {
            ++side.migrations;
            co_await gate->wait();
            co_return result;
        });
        return gate;
    }
};

TEST_F(HubAttachment, RunsOncePerRunAcrossSignIns)
{
    side.setUser(user(kEntreprise));
    side.open();
    EXPECT_EQ(side.migrations, 1);
    EXPECT_TRUE(SportHubPage::syncSportEntrepriseFait());
    // Signed out and in again: a new hub, no second run.
    side.open();
    side.settle(10);
    EXPECT_EQ(side.migrations, 1);
}

TEST_F(HubAttachment, AnEmptyEnterpriseRunsNothingAndLeavesTheFlag)
{
    for (const QString& extra :
        { QString(), QStringLiteral(R"("entreprise":{})"), QStringLiteral(R"("entreprise":null)") }) {
        SCOPED_TRACE(extra.toStdString());
        side.setUser(user(extra));
        side.open();
        EXPECT_EQ(side.migrations, 0);
        EXPECT_FALSE(SportHubPage::syncSportEntrepriseFait());
    }
    // A later hub of the same run, for a user of an enterprise, still runs it.
    side.setUser(user(kEntreprise));
    side.open();
    EXPECT_EQ(side.migrations, 1);
}

TEST_F(HubAttachment, OnlyAnErrorFreeRunThatChangedDocumentsReloads)
{
    struct Case {
        const char* name;
        SportMigrationResult result;
        QStringList reloads;
    };
    SportMigrationResult erreur;
    erreur.membresMisAJour = 3;
    erreur.erreurs = QStringList { QStringLiteral("refusé") };
    SportMigrationResult tarifs;
    tarifs.tarifsMisAJour = 1;
    const Case cases[] = {
        { "nothing updated", {}, {} },
        { "an error", erreur, {} },
        { "one programme", tarifs, { "liste", "programmes", "chiffres" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SportHubPage::resetSyncSportEntrepriseForTests();
        side.migration = c.result;
        side.setUser(user(kEntreprise));
        // Held back until the page is followed, so that what it reloads is seen.
        const auto gate = holdMigration(c.result);
        SportHubPage* hub = side.open();
        side.settle(20);
        record(hub);
        gate->set();
        side.runUntil([&] { return side.events.size() >= c.reloads.size(); });
        side.settle(10);
        EXPECT_EQ(side.events, c.reloads);
    }
}

TEST_F(HubAttachment, AnAttachmentEndingWhileTheHubIsCoveredReloadsOnceItShowsAgain)
{
    side.setUser(user(kEntreprise));
    SportMigrationResult membres;
    membres.membresMisAJour = 2;
    const auto gate = holdMigration(membres);
    SportHubPage* hub = side.open();
    side.settle(20);
    record(hub);

    side.window.navigator->push(new QWidget); // another screen covers the hub
    side.settle(4);
    gate->set();
    side.settle(20);
    side.window.navigator->pop();
    const QStringList reloads { "liste", "programmes", "chiffres" };
    side.runUntil([&] { return side.events.size() >= reloads.size(); });
    side.settle(10);
    EXPECT_EQ(side.events, reloads);

    // Once: covering and showing it again reloads nothing more.
    side.window.navigator->push(new QWidget);
    side.settle(4);
    side.window.navigator->pop();
    side.settle(10);
    EXPECT_EQ(side.events, reloads);
}

} // namespace
