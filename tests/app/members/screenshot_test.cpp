// Pictures of the members page over a demo club, for a person to look at. Runs only when
// KORVANA_SHOTS names a folder (e.g. under xvfb-run); otherwise skipped.
#include <QApplication>
#include <QDir>

#include "members_fixture.h"
#include "support/demo_club.h"
#include "theme.h"
#include "widgets/sport/abonnement_detail_item.h"

using namespace membertest;

namespace {

class MembersScreens : public MembersTest {
protected:
    void shoot(const QString& name)
    {
        side.settle(60);
        side.window.window->grab().save(QDir(qEnvironmentVariable("KORVANA_SHOTS")).filePath(name + ".png"));
    }
};

TEST_F(MembersScreens, TableWithTheSheetOfAMemberWithAndWithoutACard)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp); // as the App starts
    testsupport::loadDemoClub(side.services.db, *side.services.authService);
    openPage();
    ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() > 0; }));
    shoot("membres");
    for (const bool avecCarte : { true, false }) {
        for (int row = 0; row < tableModel()->rowCount(); ++row) {
            if (tableModel()->kind(row) != PaginatedListModel::RowKind::document)
                continue;
            const Membre membre
                = Membre::fromJson(tableModel()->document(row).id(), tableModel()->document(row).data());
            // A member with subscriptions, to show them.
            if (MembreCarteNfcPanel::aUneCarte(membre) != avecCarte || membre.nombreAbonnements.value_or(0) == 0)
                continue;
            clickRow(membre.id);
            ASSERT_TRUE(waitFor([&] { return page->detail() && !page->detail()->loader(); }));
            ASSERT_TRUE(waitFor([&] {
                const QList<AbonnementDetailItem*> items = page->detail()->items();
                return std::all_of(items.begin(), items.end(), [](auto* item) { return item->progress() == 1.0; });
            }));
            shoot(avecCarte ? "membres-fiche-carte" : "membres-fiche-sans-carte");
            sheet()->close();
            side.settle();
            break;
        }
    }
}

} // namespace
