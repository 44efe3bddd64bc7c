// The member sheet, its card sheets and its release confirmation in the App's theme: every
// button inside the window and standing out, at the two window sizes of a desk.
#include <QDialog>

#include "members_fixture.h"
#include "support/sheet_checks.h"
#include "utils/form_builder.h"
#include "widgets/sport/membre_carte_nfc_panel.h"

using namespace membertest;

namespace {

// Seeds awa with a card and one subscription, plus ibra with neither. It opens the page and waits
// for both rows before each test.
class MemberSheets : public MembersTest {
protected:
    void SetUp() override
    {
        put("membres", "awa", membreDoc("Awa", "Bah", { { "card_uuid", "04a21b9c" }, { "nombreAbonnements", 1 } }));
        put("membres", "ibra", membreDoc("Ibrahima", "Sow"));
        put("abonnements", "a1",
            abonnementDe("awa", "Awa", "Bah", saletest::local(2026, 3, 1), saletest::local(2026, 5, 1),
                { { "card_uuid", "04a21b9c" } }));
        openPage();
        ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 2; }));
    }
    QPushButton* panelButton(const char* name) const
    {
        return page->detail() ? page->detail()->panel()->findChild<QPushButton*>(name) : nullptr;
    }
    // Constructed with the fixture, before SetUp opens the page.
    testsupport::ScopedTheme theme;
};

TEST_F(MemberSheets, EveryButtonIsInsideTheWindowAndStandsOut)
{
    using Open = std::function<QWidget*()>;
    const auto memberSheet = [&](const QString& id) -> QWidget* {
        clickRow(id);
        // The wait's result is ignored. A sheet that never loads fails later, in the button
        // checks.
        waitFor([&] { return page->detail() && !page->detail()->loader(); });
        return sheet();
    };
    // The card sheet that the panel's button opens over the member's.
    const auto cardSheet = [&](const QString& id, const char* button, bool laid) -> QWidget* {
        memberSheet(id);
        if (laid)
            side.platform->layCard(QByteArray::fromHex("04c0ffee"));
        QPushButton* open = panelButton(button);
        if (!open)
            return nullptr;
        QTest::mouseClick(open, Qt::LeftButton);
        waitFor([&] {
            return BottomSheet::openSheets().size() == 2
                && (!laid || sheet()->findChild<QPushButton*>("validerButton") != nullptr);
        });
        // Returns null when no second sheet opened, so the case fails on its null check.
        return BottomSheet::openSheets().size() == 2 ? sheet() : nullptr;
    };
    const struct {
        const char* what;
        Open open;
    } cases[] = {
        { "member with a card", [&] { return memberSheet("awa"); } },
        { "member without a card", [&] { return memberSheet("ibra"); } },
        { "new card, waiting", [&] { return cardSheet("ibra", "attribuerButton", false); } },
        { "new card, read", [&] { return cardSheet("awa", "remplacerButton", true); } },
        { "release",
            [&]() -> QWidget* {
                memberSheet("awa");
                QPushButton* liberer = panelButton("libererButton");
                if (!liberer)
                    return nullptr;
                QTest::mouseClick(liberer, Qt::LeftButton);
                // Releasing the card asks for confirmation in a message box rather than a sheet.
                waitFor([] { return MessageBox::current() != nullptr; });
                return MessageBox::current();
            } },
    };
    // Every case is checked at both window sizes.
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        side.window.window->resize(size);
        side.settle(10);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            QWidget* overlay = c.open();
            ASSERT_NE(overlay, nullptr);
            side.settle(20);
            // Any problem found with the overlay's buttons is listed here; an empty string means
            // none.
            EXPECT_EQ(testsupport::buttonProblems(side.window.window.get(), overlay).join("; ").toStdString(), "");
            EXPECT_EQ(testsupport::unreadableTexts(overlay).join("; ").toStdString(), "");
            // Cancels the confirmation, then closes the sheets from the top down. Lifting the card
            // leaves the reader empty for the next case.
            if (QDialog* dialog = MessageBox::current())
                QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
            while (BottomSheet* open = sheet()) {
                open->close();
                side.settle(20);
            }
            side.platform->liftCard();
            side.settle(40);
        }
    }
}

} // namespace
