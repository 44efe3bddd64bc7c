// The hub's layout by window width, the gating of its actions and sidebar entries by the role
// cache, its subtitle, and the key figures.
#include <QScrollArea>

#include "hub_fixture.h"
#include "screens/role_permission_page.h"

using namespace hubtest;

namespace {

// Each test gets a fresh HubSide member, built and destroyed with it. role() always writes the
// same document, so calling it again replaces the previous rights rather than adding to them.
class HubLayout : public ::testing::Test {
protected:
    HubSide side;

    // The rights of the role "Accueil" of the enterprise e1, as the role cache follows them.
    void role(docdb::Array permissions)
    {
        // The role name "Accueil" must equal the role given to setUser, or the hub would follow
        // another role. The enterprise id e1 ties the role to the user's enterprise.
        side.services.put("roles", "r1",
            { { "nom", "Accueil" }, { "permissions", std::move(permissions) },
                { "entreprise", docdb::Map { { "id", "e1" } } } });
    }
};

TEST_F(HubLayout, WidthsOfTheWindowChooseHeaderRowAndSidebar)
{
    struct Case {
        int width;
        bool actionsInTitleRow;
        bool extended;
    };
    // The cases sit on both sides of two thresholds: 960 puts the actions in the title row, and
    // 1180 extends the sidebar. So 959 gives neither, 960 and 1179 give only the wide header, and
    // 1180 gives both.
    const Case cases[] = { { 959, false, false }, { 960, true, false }, { 1179, true, false }, { 1180, true, true } };
    // The hub is opened once at 1600 and then only resized. The first case therefore drops across
    // both thresholds at once, and the later ones rise one threshold at a time.
    SportHubPage* hub = side.open(1600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        side.resize(c.width);
        EXPECT_EQ(hub->wide(), c.actionsInTitleRow);
        // In a narrow header the actions live in a scroll area named hubActionStrip. A wide header
        // has none, so the strip is non-null exactly when the actions are not in the title row.
        auto* strip = hub->header()->findChild<QScrollArea*>("hubActionStrip");
        EXPECT_EQ(strip != nullptr, !c.actionsInTitleRow);
        // An ASSERT is used because the per-action check below relies on all three actions being
        // present, which the default user's rights allow.
        ASSERT_EQ(side.actionLabels(), (QStringList { "Contrôle d'accès", "Nouvel abonnement", "Finances" }));
        for (QAbstractButton* action : hub->headerActions())
            EXPECT_EQ(strip && strip->isAncestorOf(action), !c.actionsInTitleRow);

        SportSidebar* sidebar = side.sidebar();
        EXPECT_EQ(sidebar->extended(), c.extended);
        // The sidebar is 248 pixels wide when extended and 76 when compact.
        EXPECT_EQ(sidebar->width(), c.extended ? 248 : 76);
        QStringList groups;
        for (QLabel* label : sidebar->findChildren<QLabel*>("sidebarGroup"))
            groups.append(label->text());
        // Group headings exist only in the extended sidebar; the compact one has none at all.
        EXPECT_EQ(groups, c.extended ? QStringList({ "SALLE", "MENU" }) : QStringList());
        EXPECT_EQ(sidebar->findChild<QLabel*>("sidebarUser") != nullptr, c.extended);
        for (QAbstractButton* tile : sidebar->tiles()) {
            // Compact tiles drop their text and keep it as a tooltip equal to the accessible name,
            // so each tile can still be named.
            EXPECT_EQ(tile->text().isEmpty(), !c.extended) << tile->accessibleName().toStdString();
            if (!c.extended) {
                EXPECT_EQ(tile->toolTip(), tile->accessibleName());
            }
        }
    }
    // The loop ends at 1180, which is extended, so the user label exists here and findChild does
    // not return null.
    EXPECT_EQ(side.sidebar()->findChild<QLabel*>("sidebarUser")->text(), QStringLiteral("Admin"));
}

TEST_F(HubLayout, RightsOfTheLiveRoleCacheGateActionsAndEntries)
{
    // The signed-in account is the one whose user document setUser gives the role "Accueil".
    side.services.signInAs(QStringLiteral("224620000001@korvana.local"));
    role({});
    side.setUser(user(kEntreprise, QStringLiteral("Accueil"), false));
    SportHubPage* hub = side.open();
    // The test waits until the cache follows the role, so that later rewrites reach the hub
    // through the live cache.
    ASSERT_TRUE(side.runUntil([] { return RolePermissionService::instance().following(); }));
    side.settle(10);

    // With no rights, the header has no actions but keeps the "Plus" overflow button. The tiles
    // lack both "Finances" and "Utilisateurs".
    EXPECT_EQ(side.actionLabels(), QStringList());
    ASSERT_NE(hub->overflowButton(), nullptr);
    EXPECT_EQ(hub->overflowButton()->toolTip(), QStringLiteral("Plus"));
    EXPECT_EQ(side.tileLabels(),
        (QStringList { "Abonnements", "Membres", "Tarifs", "Présences", "Mon compte", "Déconnexion" }));

    role({ "consulterLesRapports", "controleAcces" });
    // The rights arrive asynchronously, so the test waits for one visible effect before comparing
    // the whole list.
    ASSERT_TRUE(side.runUntil([&] { return side.actionLabels().contains("Finances"); }));
    EXPECT_EQ(side.actionLabels(), (QStringList { "Contrôle d'accès", "Finances" }));
    EXPECT_EQ(side.tileLabels(),
        (QStringList { "Abonnements", "Membres", "Tarifs", "Présences", "Finances", "Mon compte", "Déconnexion" }));

    // This replaces the rights: "consulterLesRapports" is gone, so "Finances" leaves both lists.
    // "gererLesUtilisateurs" adds the "Utilisateurs" tile, and "ajouterModifierAbonnement" adds
    // the sale action.
    role({ "gererLesUtilisateurs", "ajouterModifierAbonnement" });
    ASSERT_TRUE(side.runUntil([&] { return side.tileLabels().contains("Utilisateurs"); }));
    EXPECT_EQ(side.actionLabels(), QStringList { "Nouvel abonnement" });
    EXPECT_FALSE(side.tileLabels().contains("Finances"));
}

TEST_F(HubLayout, RightsWithdrawnWhileAScreenCoversTheHubAreGoneWhenItShowsAgain)
{
    side.services.signInAs(QStringLiteral("224620000001@korvana.local"));
    role({ "consulterLesRapports", "controleAcces", "gererLesUtilisateurs" });
    side.setUser(user(kEntreprise, QStringLiteral("Accueil"), false));
    side.open();
    ASSERT_TRUE(side.runUntil([&] { return side.actionLabels().contains("Finances"); }));

    // The role editor covers the hub while the rights are withdrawn.
    side.window.navigator->push(new RolePermissionPage);
    side.settle(4);
    role({ "controleAcces" });
    // The hub is hidden at this point, so the test waits on the cache itself rather than on the
    // hub's labels.
    ASSERT_TRUE(side.runUntil([] {
        return !RolePermissionService::instance().getPermissionsForRole("Accueil").contains(
            UserAction::consulterLesRapports);
    }));
    side.settle(4);
    side.window.navigator->pop();
    side.settle(4);

    // After the pop, the hub shows only what the current rights allow, even though the change came
    // while it was covered.
    EXPECT_EQ(side.actionLabels(), QStringList { "Contrôle d'accès" });
    EXPECT_EQ(side.tileLabels(),
        (QStringList { "Abonnements", "Membres", "Tarifs", "Présences", "Mon compte", "Déconnexion" }));
}

TEST_F(HubLayout, SubtitleIsTheFrenchDateAndTheUsersName)
{
    // The clock takes microseconds, so the local time's milliseconds are multiplied by 1000; 14
    // December 2026 is a Monday.
    side.clock->setNowUs(QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::LocalTime).toMSecsSinceEpoch() * 1000);
    side.open();
    EXPECT_EQ(side.headerText("hubProduct"), QStringLiteral("Korvana"));
    EXPECT_EQ(side.headerText("hubDate"), QStringLiteral("Lundi 14 décembre · Admin"));
    EXPECT_EQ(side.headerText("hubSectionTitle"), QStringLiteral("Abonnements"));
    EXPECT_EQ(side.headerText("hubSectionSubtitle"), QStringLiteral("Contrats, renouvellements et encaissements"));

    // With an empty name, the separator and its trailing space are kept.
    EXPECT_EQ(SportHubPage::subtitle(QDate(2027, 1, 5), QString()), QStringLiteral("Mardi 5 janvier · "));
    EXPECT_EQ(SportHubPage::_capitalize(QString()), QString());
    // Capitalising leaves empty text empty and uppercases a leading accented letter: "éte" becomes
    // "Éte".
    EXPECT_EQ(SportHubPage::_capitalize(QStringLiteral("éte")), QStringLiteral("Éte"));
}

struct FigureCase {
    const char* name;
    // The snapshot's four counts follow the card order: active, ending within 7 days, members, and
    // presences today.
    SportAccueilSnapshot snapshot;
    QStringList values;
    KpiTone endingTone;
};

TEST_F(HubLayout, KeyFiguresShowTheirValuesAndTone)
{
    // A missing count is shown as "—". The ending card turns to warning only when its count is
    // known and above zero: 1 is warning, while 0 and a failed count stay neutral.
    const FigureCase cases[] = {
        { "none ending", { 1234, 0, 5, 0 }, { "1234", "0", "5", "0" }, KpiTone::neutral },
        { "one ending", { 8, 1, 5, 2 }, { "8", "1", "5", "2" }, KpiTone::warning },
        { "failed counts", { std::nullopt, std::nullopt, 7, std::nullopt }, { "—", "—", "7", "—" }, KpiTone::neutral },
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The figures are set before open() so the fixture answers the hub's first request with
        // them.
        side.figures = c.snapshot;
        SportHubPage* hub = side.open();
        QStringList labels;
        QStringList values;
        for (SportKpiCard* card : hub->kpiCards()) {
            labels.append(card->label());
            values.append(card->value());
            EXPECT_EQ(card->width(), 210);
        }
        EXPECT_EQ(labels,
            (QStringList { "Abonnements actifs", "Finissent sous 7 jours", "Membres", "Présences aujourd'hui" }));
        EXPECT_EQ(values, c.values);
        // Only the second card's tone depends on the figures; the first always stays neutral.
        EXPECT_EQ(hub->kpiCards().at(1)->tone(), c.endingTone);
        EXPECT_EQ(hub->kpiCards().at(0)->tone(), KpiTone::neutral);
    }
}

TEST_F(HubLayout, FiguresLoadOnceAndStayDuringAReload)
{
    // The gate holds the figures' answer back until it is set, so every card can be seen in its
    // loading state.
    side.accueilGate = std::make_shared<asynctools::Event>();
    SportHubPage* hub = side.open();
    for (SportKpiCard* card : hub->kpiCards())
        EXPECT_TRUE(card->loading());
    side.accueilGate->set();
    side.settle(4);
    // The first answer is the fixture's default snapshot, whose active count shows as "12".
    EXPECT_EQ(hub->kpiCards().at(0)->value(), QStringLiteral("12"));

    // A second request: the earlier figures stay until it answers.
    side.accueilGate = std::make_shared<asynctools::Event>();
    side.figures = { 13, 2, 41, 4 };
    // The new gate and figures are in place before the reload, so the second request waits on the
    // new gate.
    hub->_reloadAccueil();
    side.settle(4);
    // The counter shows the reload really did send a second request.
    EXPECT_EQ(side.accueilCalls, 2);
    // A reload does not put the cards back into loading; they keep the earlier "12" until the
    // answer comes.
    EXPECT_FALSE(hub->kpiCards().at(0)->loading());
    EXPECT_EQ(hub->kpiCards().at(0)->value(), QStringLiteral("12"));
    side.accueilGate->set();
    side.settle(4);
    EXPECT_EQ(hub->kpiCards().at(0)->value(), QStringLiteral("13"));
    // The answer { 13, 2, 41, 4 } replaces the values, and the ending count of 2 turns that card
    // to warning.
    EXPECT_EQ(hub->kpiCards().at(1)->tone(), KpiTone::warning);
}

} // namespace
