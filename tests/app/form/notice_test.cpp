/*
 * Tests the transient notice that MakeForm's error and success messages show, read back each time
 * through NoticeCenter::instance().current(). The cases check how wide the notice is against the
 * window, that it sits at the bottom with a 10-pixel margin, how long it lives under a virtual
 * clock, that a tap or long swipe dismisses it, and where it goes when a bottom sheet is open.
 * Each case dismisses or removes its notice before the next, so current() always returns the
 * notice that case just showed.
 */
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "support/notice_recorder.h"
#include "support/test_window.h"
#include "support/virtual_clock.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"
#include "widgets/notice.h"

using namespace std::chrono_literals;

namespace {

TEST(Notice, HalfTheWindowOnTabletAndDesktopWidthsElseTheWholeWidth)
{
    // Window width, then the bounds on the notice's width. At 1200 and 700 the notice is exactly
    // half the window (600, 350). At 500 it is 480, the whole width less 20 pixels.
    const struct {
        int windowWidth;
        int maxWidth;
        int minWidth;
    } cases[] = { { 1200, 600, 600 }, { 700, 350, 350 }, { 500, 480, 480 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        formtest::TestWindow window(c.windowWidth, 800);
        MakeForm::errorMessage(QStringLiteral("Texte"), QStringLiteral("Titre"));
        Notice* notice = NoticeCenter::instance().current();
        ASSERT_NE(notice, nullptr);
        EXPECT_LE(notice->width(), c.maxWidth);
        EXPECT_GE(notice->width(), c.minWidth);
        // QRect::bottom() is top + height - 1, so a notice ending 10 pixels above an 800-pixel
        // window reports a bottom of 789.
        EXPECT_EQ(notice->geometry().bottom(), 800 - 10 - 1); // floats at the bottom, margin 10
        // Dismissed before the next case, so each case measures only the notice it showed.
        NoticeCenter::instance().dismiss();
    }
}

TEST(Notice, StaysForItsDurationThenGoes)
{
    // The notice's timeout runs on this clock, so advance() drives it forward without any real
    // waiting.
    testsupport::VirtualClock clock;
    formtest::TestWindow window;
    const struct {
        const char* name;
        std::function<void()> show;
        std::chrono::milliseconds duration;
    } cases[] = {
        { "error, 6 s", [] { MakeForm::errorMessage("m", "t", 6); }, 6000ms },
        { "error, default 3 s", [] { MakeForm::errorMessage("m", "t"); }, 3000ms },
        { "success, 3 s", [] { MakeForm::successMessage("m", "t"); }, 3000ms },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        // A QPointer becomes null once the notice is deleted, which is how each check below sees
        // it go.
        QPointer<Notice> notice = NoticeCenter::instance().current();
        ASSERT_TRUE(notice);
        // Stops one millisecond short. In the 6000 ms case the clock moves 5999 ms, the notice
        // must still exist, and only the following 1 ms removes it.
        clock.advance(c.duration - 1ms);
        // The notice is removed through deferred deletion, so posted DeferredDelete events are
        // flushed before the QPointer is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(notice);
        clock.advance(1ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(notice);
    }
}

TEST(Notice, TapOrLongSwipeDismissesAShortSwipeSnapsBack)
{
    formtest::TestWindow window;
    auto showOne = [] {
        MakeForm::successMessage(QStringLiteral("<b>Enregistré</b>"), QStringLiteral("Succès"));
        return QPointer<Notice>(NoticeCenter::instance().current());
    };
    QPointer<Notice> tapped = showOne();
    // The <b> markup in the message must show as literal text and must not be rendered as bold
    // rich text.
    EXPECT_EQ(tapped->findChild<QLabel*>(QStringLiteral("noticeText"))->textFormat(), Qt::PlainText);
    // A click with no drag counts as a tap and dismisses the notice.
    QTest::mouseClick(tapped, Qt::LeftButton, {}, QPoint(20, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(tapped);

    QPointer<Notice> notice = showOne();
    // The resting x is kept to check that a short swipe returns the notice exactly there.
    const int restX = notice->x();
    QTest::mousePress(notice, Qt::LeftButton, {}, QPoint(100, 10));
    // A 40-pixel drag is the short swipe: the notice must survive and snap back.
    QTest::mouseMove(notice, QPoint(140, 10));
    QTest::mouseRelease(notice, Qt::LeftButton, {}, QPoint(140, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->x(), restX);

    QTest::mousePress(notice, Qt::LeftButton, {}, QPoint(100, 10));
    // A drag of half the notice's width is long enough to dismiss it.
    QTest::mouseMove(notice, QPoint(100 + notice->width() / 2, 10));
    QTest::mouseRelease(notice, Qt::LeftButton, {}, QPoint(100 + notice->width() / 2, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(notice);
}

// Over an open sheet the notice would hide the buttons at the sheet's bottom: it floats just
// above the sheet, or at the top of the window when the sheet leaves no room there.
TEST(Notice, FloatsAboveAnOpenSheet)
{
    // With a 0.5 sheet there is room above the frame. A 0.92 sheet leaves none, so the notice must
    // move to y = 10 at the top of the window.
    const struct {
        const char* what;
        double heightRatio; // of the sheet's frame; 0: no sheet
        std::optional<int> top; // of the notice, when known; else just above the frame
    } cases[] = {
        { "no sheet", 0, std::nullopt },
        { "a sheet half as tall as the window", 0.5, std::nullopt },
        { "a sheet of 92 %", 0.92, 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        formtest::TestWindow window(1366, 768);
        BottomSheet* sheet = nullptr;
        if (c.heightRatio > 0) {
            BottomSheet::Options options;
            options.maxHeightRatio = c.heightRatio;
            options.fullHeight = true;
            sheet = BottomSheet::open(new QWidget, options);
        }
        MakeForm::errorMessage(QStringLiteral("Texte"), QStringLiteral("Titre"));
        Notice* notice = NoticeCenter::instance().current();
        ASSERT_NE(notice, nullptr);
        // The notice's bottom is measured against the sheet frame's top, or against the window
        // height 768 when no sheet is open.
        const int above = sheet ? sheet->frameGeometry().top() : 768;
        if (c.top)
            EXPECT_EQ(notice->y(), *c.top);
        else
            EXPECT_EQ(notice->geometry().bottom(), above - 10 - 1);
        NoticeCenter::instance().dismiss();
        // Closes the sheet so the next case starts with no overlay.
        formtest::closeOverlays();
    }
}

} // namespace
