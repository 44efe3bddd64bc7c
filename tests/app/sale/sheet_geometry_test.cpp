// Every button of the sale's sheets and dialogs can be seen and reached, in the App's theme, at
// the two window sizes of a desk.
#include <QDialog>
#include <QPushButton>

#include "sale_fixture.h"
#include "support/sheet_checks.h"

using namespace saletest;
using nfctest::asUnit;
using nfctest::Driven;
using nfctest::Unit;

namespace {

class SaleSheets : public ::testing::Test, public SaleDriver {
protected:
    SaleSheets() : SaleDriver(m_side) { }
    void SetUp() override
    {
        // The programme is seeded before the page opens, and the card subscription ending on 15
        // April 2026 that enCours reads back is seeded after it.
        side.services.put("programmes", "muscu", programmeDoc("Musculation", 150000));
        openPage();
        seedCardSubscription(local(2026, 4, 15));
    }
    // Rebuilds the subscription under id "a1" from the first document of "abonnements", which is
    // the one seeded in SetUp.
    Abonnement enCours() { return Abonnement::fromJson("a1", all("abonnements").docs()[0].data()); }

    testsupport::ScopedTheme theme;
    SaleSide m_side;
};

TEST_F(SaleSheets, EveryButtonIsInsideTheWindowAndStandsOut)
{
    using Open = std::function<QWidget*(std::vector<std::unique_ptr<Driven<Unit>>>&)>;
    // Each case names an overlay and opens it. The open function pushes every task it starts into
    // `running`, so the loop can wait for them after closing, and it returns the overlay to check,
    // or null when it did not appear.
    const struct {
        const char* what;
        Open open;
    } cases[] = {
        { "Posez la carte",
            [&](auto& running) {
                running.push_back(openSale());
                return sheet();
            } },
        { "new sale",
            [&](auto& running) {
                running.push_back(openSale());
                continueWithoutCard();
                fillMember("620 11 22 33");
                chooseProgramme();
                return sheet();
            } },
        { "renewal and its confirmation",
            [&](auto& running) -> QWidget* {
                // The renewal is started as a task; runUntil waits for its form, and a null return
                // lets the assertion in the loop fail instead of the case touching a missing form.
                running.push_back(std::make_unique<Driven<Unit>>(asUnit(page->updateAbonnement(enCours()))));
                side.runUntil([&] { return form() != nullptr; });
                if (!form())
                    return nullptr;
                chooseProgramme();
                // The renewal sheet is checked here because the case returns only the confirmation
                // that follows the submit.
                EXPECT_EQ(testsupport::buttonProblems(side.window.window.get(), sheet()).join("; ").toStdString(), "");
                EXPECT_EQ(testsupport::unreadableTexts(sheet()).join("; ").toStdString(), "");
                submit();
                return confirmation();
            } },
        { "attendance of a member", [&](auto&) { return page->showPresence(enCours().membre); } },
        { "deletion",
            [&](auto& running) {
                running.push_back(std::make_unique<Driven<Unit>>(asUnit(page->confirmDeleteAbonnement(enCours()))));
                return confirmation();
            } },
    };
    // Every case is checked at both 1366x768 and 1600x900.
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        side.window.window->resize(size);
        // Settling after the resize lets the layout follow the new size before anything is
        // measured.
        side.settle();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            std::vector<std::unique_ptr<Driven<Unit>>> running;
            QWidget* overlay = c.open(running);
            ASSERT_NE(overlay, nullptr);
            side.settle();
            // An empty joined string means no button problem was found for the overlay within the
            // window.
            EXPECT_EQ(testsupport::buttonProblems(side.window.window.get(), overlay).join("; ").toStdString(), "");
            EXPECT_EQ(testsupport::unreadableTexts(overlay).join("; ").toStdString(), "");
            // Closing every overlay and waiting until every started task is done keeps one case's
            // overlay or pending task out of the next case.
            formtest::closeOverlays();
            side.runUntil([&] { return std::ranges::all_of(running, [](const auto& r) { return r->done(); }); });
        }
    }
}

} // namespace
