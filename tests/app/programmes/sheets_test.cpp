// The programme form and the deletion in the App's theme: every button inside the window and
// standing out at the two window sizes of a desk, also while the notice of a save is shown.
#include "programmes_fixture.h"
#include "support/sheet_checks.h"
#include "widgets/notice.h"

using namespace progtest;

namespace {

Programme boxe()
{
    return Programme::fromJson(QStringLiteral("boxe"), programme(QStringLiteral("Boxe"), 180000));
}

TEST(ProgrammeSheets, EveryButtonIsInsideTheWindowAndStandsOutAndNoNoticeHidesOne)
{
    testsupport::ScopedTheme theme;
    ProgrammesSide side;
    side.seed("boxe", programme("Boxe", 180000));
    side.open();
    ASSERT_TRUE(side.listed(1));
    std::vector<QCoro::Task<>> running;
    const testsupport::SheetCase cases[] = {
        { "new programme", [&] { return side.page->showAddProgrammeWidget(); } },
        { "programme change", [&] { return side.page->showAddProgrammeWidget(boxe(), true); } },
        // Creation leaves the form open for the next programme, under its success notice.
        { "new programme, saved",
            [&] {
                BottomSheet* sheet = side.page->showAddProgrammeWidget();
                side.fill("nom", "Yoga");
                side.chooseType("Mensuel");
                side.fill("prix", "90000");
                side.submit();
                EXPECT_TRUE(side.noticed(NoticeKind::success, "Opération effectuée avec succès"));
                return sheet;
            } },
        { "deletion",
            [&] {
                running.push_back(side.page->confirmDeleteProgramme(boxe()));
                return static_cast<QWidget*>(MessageBox::current());
            } },
    };
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        side.window.window->resize(size);
        side.settle();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            side.notices.clear();
            QWidget* overlay = c.open();
            ASSERT_NE(overlay, nullptr);
            side.settle();
            EXPECT_EQ(testsupport::buttonProblems(side.window.window.get(), overlay).join("; ").toStdString(), "");
            EXPECT_EQ(testsupport::unreadableTexts(overlay).join("; ").toStdString(), "");
            if (Notice* notice = NoticeCenter::instance().current()) {
                EXPECT_EQ(testsupport::coveredButtons(overlay, notice).join("; ").toStdString(), "");
            }
            NoticeCenter::instance().dismiss();
            formtest::closeOverlays();
            side.settle();
        }
    }
}

} // namespace
