// Sections of the hub: the tab view of the first three, the pages created once for the others,
// the key figures' taps, the user accounts' shop, the header actions and sign-out.
#include <QMenu>

#include "hub_fixture.h"
#include "online_flag.h"
#include "screens/abonnement_page.h"
#include "screens/auth/login_page.h"
#include "screens/membre_page.h"
#include "screens/sport/presence_page.h"
#include "screens/sport/sport_finance_dashboard_page.h"
#include "screens/utilisateur_page.h"

using namespace hubtest;

namespace {

// Every test starts from the hub that SetUp opens. shown() is the content stack's current widget:
// either the tab view's parent or a page made for a later section.
class HubNavigation : public ::testing::Test {
protected:
    SportHubPage* hub = nullptr;
    HubSide side;

    void SetUp() override { hub = side.open(); }
    QWidget* shown() const { return hub->content()->currentWidget(); }
};

TEST_F(HubNavigation, FiguresTapsOpenTheirSections)
{
    // Starting from section 2 makes the "Membres" tap a real move to section 1.
    hub->_openSection(2);
    side.tap(hub->kpiCards().at(2)); // "Membres"
    EXPECT_EQ(hub->currentSection(), 1);
    // For the first three sections, the section number and the tab index are the same.
    EXPECT_EQ(hub->selectedTab(), 1);
    EXPECT_TRUE(qobject_cast<MembrePage*>(hub->tabs()->currentWidget()));
    EXPECT_EQ(side.selectedTiles(), QStringList { "Membres" });

    // "Présences aujourd'hui": the attendance page, once, without the figures.
    side.tap(hub->kpiCards().at(3));
    // The attendance page is section 6. It exists only once it has been tapped, hence the null
    // check.
    auto* presences = qobject_cast<PresencePage*>(hub->sectionPage(6));
    ASSERT_NE(presences, nullptr);
    EXPECT_EQ(shown(), presences);
    EXPECT_FALSE(hub->kpiRow()->isVisible());
    EXPECT_EQ(side.selectedTiles(), QStringList { "Présences" });
    EXPECT_EQ(side.headerText("hubSectionTitle"), QStringLiteral("Présences"));
    side.click(side.tile("Tarifs"));
    // Returning to a tab section shows the figures row again.
    EXPECT_TRUE(hub->kpiRow()->isVisible());
    side.tap(hub->kpiCards().at(3));
    EXPECT_EQ(hub->sectionPage(6), presences);
    // A second tap reuses the page made first rather than making another.
    EXPECT_EQ(hub->findChildren<PresencePage*>().size(), 1);

    // "Abonnements actifs": the subscriptions, filtered "Actif" after the next frame.
    AbonnementPage* abonnements = hub->abonnementPage();
    ASSERT_NE(abonnements, nullptr);
    side.tap(hub->kpiCards().at(0));
    EXPECT_EQ(hub->currentSection(), 0);
    EXPECT_EQ(hub->tabs()->currentWidget(), abonnements);
    // Card 0 opens section 0 filtered "Actif", and card 1 reuses the same page with "Finissant
    // bientôt".
    EXPECT_EQ(abonnements->statut(), QStringLiteral("Actif"));
    side.tap(hub->kpiCards().at(1));
    EXPECT_EQ(abonnements->statut(), QStringLiteral("Finissant bientôt"));
}

TEST_F(HubNavigation, PagesOfLaterSectionsAreCreatedOnceAndKept)
{
    side.click(side.tile("Utilisateurs"));
    QWidget* utilisateurs = hub->sectionPage(4);
    ASSERT_TRUE(qobject_cast<UtilisateurPage*>(utilisateurs));
    // A dynamic property marks this instance, so that coming back can be checked to show the same
    // object.
    utilisateurs->setProperty("visited", true);
    side.click(side.tile("Finances"));
    EXPECT_TRUE(qobject_cast<SportFinanceDashboardPage*>(shown()));
    side.click(side.tile("Utilisateurs"));
    EXPECT_EQ(shown(), utilisateurs);
    EXPECT_TRUE(utilisateurs->property("visited").toBool());
    EXPECT_EQ(hub->findChildren<UtilisateurPage*>().size(), 1);

    // The header returns to the subscriptions; the tab view kept its page meanwhile.
    side.click(side.sidebar()->header());
    EXPECT_EQ(hub->currentSection(), 0);
    // The tab view sits inside a parent widget, and that parent is what the content stack shows.
    EXPECT_EQ(shown(), hub->tabs()->parentWidget());
    EXPECT_EQ(side.selectedTiles(), QStringList { "Abonnements" });
    // Every section selects exactly one tile, and never the sign-out tile.
    for (int section : { 1, 2, 3, 4, 5, 6 }) {
        hub->_openSection(section);
        side.settle(2);
        EXPECT_FALSE(side.tile("Déconnexion")->property("selected").toBool());
        EXPECT_EQ(side.selectedTiles().size(), 1) << section;
    }
    // Going back and forth never builds a second subscriptions page.
    EXPECT_EQ(hub->findChildren<AbonnementPage*>().size(), 1);
}

TEST_F(HubNavigation, UserAccountsGetTheShopWithTheUsersEnterprise)
{
    struct Case {
        const char* name;
        QString boutique;
        QString entrepriseId;
    };
    // Each shop fragment is spliced into the user document next to kEntreprise. A shop with no
    // enterprise, or a null one, gets the user's e1; a shop with its own enterprise keeps e9.
    const Case cases[] = {
        { "no enterprise in the shop", R"("boutique":{"id":7,"nom":"Centre"})", "e1" },
        { "a null one", R"("boutique":{"id":7,"nom":"Centre","entreprise":null})", "e1" },
        { "its own", R"("boutique":{"id":7,"nom":"Centre","entreprise":{"id":"e9"}})", "e9" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        side.setUser(user(c.boutique + "," + kEntreprise));
        hub = side.open();
        hub->_openSection(4);
        auto* page = qobject_cast<UtilisateurPage*>(hub->sectionPage(4));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->boutique().id, QStringLiteral("7"));
        EXPECT_EQ(page->boutique().nom, QStringLiteral("Centre"));
        EXPECT_EQ(page->boutique().entreprise.value("id"), docdb::Value(c.entrepriseId));
    }
}

TEST_F(HubNavigation, HeaderActionsOpenFinancesAndASale)
{
    // Index 2 is "Finances" in the label order checked in the layout tests.
    QAbstractButton* finances = hub->headerActions().at(2);
    side.click(finances);
    EXPECT_EQ(hub->currentSection(), 3);
    EXPECT_TRUE(qobject_cast<SportFinanceDashboardPage*>(shown()));

    // Offline, the sale is refused by the subscriptions page, which the hub showed first.
    app::detail::setOnline(false);
    side.click(hub->headerActions().at(1));
    // The hub switches to the subscriptions section first; that page then refuses the offline sale
    // with a notice.
    EXPECT_EQ(hub->currentSection(), 0);
    EXPECT_TRUE(side.runUntil([&] {
        return side.notices.messages().contains(
            QStringLiteral("L'enregistrement des abonnements nécessite un accès internet"));
    }));
    app::detail::setOnline(true);
}

TEST_F(HubNavigation, BothSignOutsReplaceTheStackWithASigningOutLogin)
{
    for (bool fromMenu : { false, true }) {
        SCOPED_TRACE(fromMenu);
        hub = side.open();
        if (fromMenu) {
            side.click(hub->overflowButton());
            QMenu* menu = hub->overflowMenu();
            ASSERT_NE(menu, nullptr);
            // The overflow menu holds only the sign-out action.
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Déconnexion"));
            menu->actions().front()->trigger();
        } else {
            side.click(side.tile("Déconnexion"));
        }
        side.settle(4);
        auto* login = qobject_cast<LoginPage*>(side.window.navigator->top());
        ASSERT_NE(login, nullptr);
        EXPECT_TRUE(login->shouldDisconnect());
        // Either path leaves a single page on the stack: a login told to disconnect.
        EXPECT_EQ(side.window.navigator->count(), 1);
    }
}

} // namespace
