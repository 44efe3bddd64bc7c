// The accounts screen's sheets and dialogs in the App's theme: every button inside the window
// and standing out, at the two window sizes of a desk; and the detail sheet still answering
// Escape once the status dialog has gone.
#include <QApplication>

#include "accounts_fixture.h"
#include "support/sheet_checks.h"

using namespace accountstest;

namespace {

TEST(AccountSheets, EveryButtonIsInsideTheWindowAndStandsOut)
{
    testsupport::ScopedTheme theme;
    AccountsSide side;
    side.signInAsAdmin();
    side.openPage();
    const Utilisateur awa = side.utilisateur("224610000001");
    std::vector<QCoro::Task<>> running;
    const testsupport::SheetCase cases[] = {
        { "detail",
            [&] {
                side.page->select(awa);
                return side.page->openUtilisateurModal();
            } },
        { "password reset", [&] { return side.page->showResetPasswordDialog(awa); } },
        { "new account", [&] { return side.page->showAddUtilisateurWidget(); } },
        { "account change", [&] { return side.page->showAddUtilisateurWidget(awa, true); } },
        { "deactivation",
            [&] {
                running.push_back(side.page->toggleStatus(awa, false));
                return side.confirmation();
            } },
        { "removal",
            [&] {
                running.push_back(side.page->confirmDelete(awa));
                return side.confirmation();
            } },
    };
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        side.window.window->resize(size);
        userstest::settle();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            QWidget* overlay = c.open();
            ASSERT_NE(overlay, nullptr);
            userstest::settle();
            EXPECT_EQ(testsupport::buttonProblems(side.window.window.get(), overlay).join("; ").toStdString(), "");
            EXPECT_EQ(testsupport::unreadableTexts(overlay).join("; ").toStdString(), "");
            if (MessageBox::current())
                side.answer(false);
            formtest::closeOverlays();
            userstest::settle();
        }
    }
}

// The status dialog rebuilds the detail under it: the focus comes back inside the sheet, so
// Escape closes it again, whatever the answer.
TEST(AccountSheets, EscapeClosesTheDetailSheetAfterTheStatusDialog)
{
    AccountsSide side;
    side.signInAsAdmin();
    side.openPage();
    for (const bool yes : { false, true }) {
        SCOPED_TRACE(yes);
        side.page->select(side.utilisateur("224610000001"));
        BottomSheet* sheet = side.page->openUtilisateurModal();
        QPointer<BottomSheet> guard(sheet);
        SwitchField* status = side.sheetContent<UtilisateurDetail>()->statusSwitch();
        ASSERT_NE(status, nullptr);
        QTest::mouseClick(status->toggle(), Qt::LeftButton);
        side.answer(yes);
        userstest::settle();
        ASSERT_TRUE(guard && !guard->isClosed());
        // The window manager gives the window back its activation once the dialog has gone.
        side.window.window->activateWindow();
        QApplication::setActiveWindow(side.window.window.get());
        userstest::settle();
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && (focus == guard || guard->isAncestorOf(focus)));
        QTest::keyClick(focus ? focus : side.window.window.get(), Qt::Key_Escape);
        userstest::settle();
        EXPECT_TRUE(!guard || guard->isClosed());
        formtest::closeOverlays();
        userstest::settle();
    }
}

} // namespace
