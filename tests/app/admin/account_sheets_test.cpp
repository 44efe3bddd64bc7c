// The accounts screen's sheets: the detail sheet still answering Escape once the status dialog
// has gone.
#include <QApplication>

#include "accounts_fixture.h"

using namespace accountstest;

namespace {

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
