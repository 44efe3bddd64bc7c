// Pictures of the sale's sheets over a demo club, for a person to look at. Runs only when
// KORVANA_SHOTS names a folder (e.g. under xvfb-run); otherwise skipped.
#include <QDir>

#include "admin/club_setup.h"
#include "admin/demo_club.h"
#include "sale_fixture.h"

using namespace saletest;

namespace {

class SaleScreens : public ::testing::Test, public SaleDriver {
protected:
    SaleScreens() : SaleDriver(m_side) { }
    void shoot(const QString& name)
    {
        side.settle(60);
        side.window.window->grab().save(QDir(qEnvironmentVariable("KORVANA_SHOTS")).filePath(name + ".png"));
    }
    SaleSide m_side;
};

TEST_F(SaleScreens, NewSaleRenewalAndCardWait)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    testsupport::waitFor(admin::initClub(side.services.db, *side.services.authService,
        { QStringLiteral("620000001"), QStringLiteral("Aminata Sylla"), QStringLiteral("Club Kaloum") },
        QStringLiteral("Secret-42")));
    testsupport::waitFor(admin::loadDemo(side.services.db, *side.services.authService, QStringLiteral("Secret-42")));
    openPage();

    auto sale = openSale();
    shoot("sale_card_wait");
    continueWithoutCard();
    fillMember("620 11 22 33");
    chooseProgramme();
    shoot("sale_new");
    sheet()->close();
    side.runUntil([&] { return sale->done(); });

    const docdb::QuerySnapshot abonnements = all("abonnements");
    for (const auto& doc : abonnements.docs()) {
        const Abonnement a = Abonnement::fromJson(doc.id(), doc.data());
        if (a.isValid() && a.membre.cardUuid) {
            nfctest::Driven<nfctest::Unit> modify(nfctest::asUnit(page->updateAbonnement(a)));
            side.runUntil([&] { return form() != nullptr; });
            shoot("sale_renewal");
            sheet()->close();
            side.runUntil([&] { return modify.done(); });
            break;
        }
    }
}

} // namespace
