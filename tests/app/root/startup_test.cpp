/*
 * Runs the app's real entry point against the fixture's registry, with a fake window manager, and
 * checks the window calls, the locales and the widget that gets shown. The Startup fixture adds
 * the window manager as one more service. It removes that service again before the base teardown
 * clears the registry. korvana_app_main returns 0 once it has set the window up. The app's real
 * exit code comes from QApplication::exec, which closeAndExec runs after queueing a close of the
 * fake window.
 */
#include <QApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTimer>

#include "fake_window_manager.h"
#include "home_view.h"
#include "localization.h"
#include "root_fixture.h"
#include "widgets/form_fields.h"

// The app's C entry point takes the service registry as given instead of opening services of its
// own.
extern "C" int korvana_app_main(engine::ServiceRegistry* registry);

namespace {

class Startup : public RootFixture {
protected:
    void SetUp() override
    {
        RootFixture::SetUp();
        windowManager = std::make_shared<FakeWindowManager>();
        registry.provide<engine::WindowManager>(engine::services::kWindowManager, windowManager);
    }
    void TearDown() override
    {
        windowManager.reset();
        // The window manager is dropped while the registry is still installed; the base TearDown
        // then resets the root and unsets the registry.
        registry.remove(engine::services::kWindowManager);
        RootFixture::TearDown();
    }
    // Closes the window from inside the event loop and returns the exit code.
    int closeAndExec()
    {
        // A zero-delay timer fires only once exec has started the loop, so the close reaches the
        // running event loop and exec returns the code the app sets on close.
        QTimer::singleShot(0, [this] { windowManager->close(); });
        return QApplication::exec();
    }

    std::shared_ptr<FakeWindowManager> windowManager;
};

TEST_F(Startup, ShowsTheTitledWindowInOrderAndClosingExitsWithZero)
{
    box->put(QStringLiteral("locale"), QStringLiteral("en_US"));
    // English is made the default before the start, so the French check below can only pass if the
    // app itself resets the formatting locale.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    ASSERT_EQ(korvana_app_main(&registry), 0);
    settle();

    EXPECT_EQ(windowManager->title, QStringLiteral("Korvana"));
    EXPECT_EQ(windowManager->calls,
        (QStringList { "ensureInitialized", "waitUntilReadyToShow", "setTitle", "leaveFullScreen", "maximize", "show",
            "focus", "setPreventClose" }));
    EXPECT_TRUE(windowManager->preventClose);
    EXPECT_EQ(QLocale().name(), QStringLiteral("fr_FR")) << "the formatting locale is French at every start";
    EXPECT_NE(windowManager->window.findChild<DrovanePos*>(), nullptr);

    EXPECT_EQ(closeAndExec(), 0);
}

TEST_F(Startup, AStoredEnglishStartsTheToolkitInEnglishAndFormatsInFrench)
{
    // Chosen in the profile during an earlier run; nothing applied in this one yet.
    box->put(QStringLiteral("locale"), QStringLiteral("en_US"));
    localization::setAppliedLocale({});
    // The toolkit starts in French here, so an English "Cancel" below can only come from the app
    // switching to the stored en_US.
    localization::installToolkitTranslations(QStringLiteral("fr_FR"));
    ASSERT_EQ(korvana_app_main(&registry), 0);
    settle();

    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    EXPECT_TRUE(Validators::englishInterface());
    EXPECT_EQ(QLocale().name(), QStringLiteral("fr_FR"));

    EXPECT_EQ(closeAndExec(), 0);
    // French toolkit translations are put back so later tests do not inherit the English ones.
    localization::installToolkitTranslations(QStringLiteral("fr_FR"));
}

TEST_F(Startup, AFailedServiceShowsItsReasonAndClosingExitsWithFailure)
{
    registry.provideFailure(
        engine::services::kKeyValue, QStringLiteral("Impossible d'ouvrir les préférences locales."));
    // The entry point still returns 0 when a service failed; the failure shows only in the event
    // loop's exit code.
    ASSERT_EQ(korvana_app_main(&registry), 0);
    settle();

    EXPECT_EQ(windowManager->window.findChild<DrovanePos*>(), nullptr);
    // Plain text by its kind of widget: never interpreted as rich text.
    auto* reason = windowManager->window.findChild<QPlainTextEdit*>(QStringLiteral("startupFailureReason"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->toPlainText(), QStringLiteral("Impossible d'ouvrir les préférences locales."));
    EXPECT_TRUE(reason->isReadOnly());

    EXPECT_NE(closeAndExec(), 0);
}

} // namespace
