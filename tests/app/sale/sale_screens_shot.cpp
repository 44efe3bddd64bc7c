// Pictures of the sale's sheets over a demo club, for a person to look at. Runs only when
// KORVANA_SHOTS names a folder (e.g. under xvfb-run); otherwise skipped.
#include <QApplication>
#include <QDir>

#include "sale_fixture.h"
#include "support/demo_club.h"
#include "theme.h"

using namespace saletest;

namespace {

// The fixture is a gtest test and a SaleDriver at once, so the test body calls openSale, fill and
// the other steps directly on side and page.
class SaleScreens : public ::testing::Test, public SaleDriver {
protected:
    // SaleDriver only binds the reference here; m_side is constructed after the base, so the
    // driver must not use side in its constructor.
    SaleScreens() : SaleDriver(m_side) { }
    void shoot(const QString& name)
    {
        // Sixty rounds of settling let pending layout and painting finish before the window is
        // grabbed.
        side.settle(60);
        side.window.window->grab().save(QDir(qEnvironmentVariable("KORVANA_SHOTS")).filePath(name + ".png"));
    }
    SaleSide m_side;
};

TEST_F(SaleScreens, NewSaleRenewalAndCardWait)
{
    if (qEnvironmentVariableIsEmpty("KORVANA_SHOTS"))
        GTEST_SKIP() << "set KORVANA_SHOTS to a folder to take the pictures";
    theme::apply(*qApp); // as the App starts
    testsupport::loadDemoClub(side.services.db, *side.services.authService);
    openPage();

    auto sale = openSale();
    // Taken while the sheet still waits for a card, before continuing without one.
    shoot("sale_card_wait");
    continueWithoutCard();
    fillMember("620 11 22 33");
    chooseProgramme();
    shoot("sale_new");
    sheet()->close();
    side.runUntil([&] { return sale->done(); });

    // The card wait is shot again at a smaller window size, then the usual size is restored for
    // the renewal.
    side.window.window->resize(1366, 768);
    sale = openSale();
    shoot("sale_card_wait_1366x768");
    sheet()->close();
    side.runUntil([&] { return sale->done(); });
    side.window.window->resize(1600, 900);

    const docdb::QuerySnapshot abonnements = all("abonnements");
    // The first valid subscription whose member holds a card opens the renewal form; the break
    // keeps it to one picture.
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
