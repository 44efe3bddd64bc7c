// The sheets the hub's header actions open, in the App's theme: every button inside the window
// and standing out, at the two window sizes of a desk.
#include "hub_fixture.h"
#include "support/sheet_checks.h"

using namespace hubtest;

namespace {

TEST(HubSheets, EveryButtonIsInsideTheWindowAndStandsOut)
{
    testsupport::ScopedTheme theme;
    HubSide side;
    side.services.put("programmes", "muscu", saletest::programmeDoc("Musculation", 150000));
    const auto action = [&](const QString& label) -> QAbstractButton* {
        for (QAbstractButton* a : side.hub->headerActions()) {
            if (a->text() == label)
                return a;
        }
        return nullptr;
    };
    const auto topSheet = [] {
        const QList<BottomSheet*> open = BottomSheet::openSheets();
        return open.isEmpty() ? nullptr : open.last();
    };
    const struct {
        const char* what;
        QString action;
        // The read has ended: the access check shows "Fermer" instead of the animation.
        bool readEnded;
    } cases[] = {
        { "Contrôle d'accès, waiting", QStringLiteral("Contrôle d'accès"), false },
        { "Contrôle d'accès, read ended", QStringLiteral("Contrôle d'accès"), true },
        { "Posez la carte", QStringLiteral("Nouvel abonnement"), false },
    };
    for (const QSize size : { QSize(1366, 768), QSize(1600, 900) }) {
        side.open(size.width());
        side.window.window->resize(size);
        side.settle(10);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            side.click(action(c.action));
            ASSERT_TRUE(side.runUntil([&] { return topSheet() != nullptr; }));
            if (c.readEnded) {
                NfcManager::instance().cancelActiveSession();
                ASSERT_TRUE(side.runUntil([&] { return topSheet()->findChild<QPushButton*>("fermerButton"); }));
            }
            side.settle(10);
            EXPECT_EQ(testsupport::buttonProblems(side.window.window.get(), topSheet()).join("; ").toStdString(), "");
            EXPECT_EQ(testsupport::unreadableTexts(topSheet()).join("; ").toStdString(), "");
            topSheet()->close();
            side.settle(40);
        }
    }
}

} // namespace
