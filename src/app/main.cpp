// The App's entry: start-up in its fixed order, then the root object.
#include <QApplication>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include "app_services.h"
#include "drovane_pos.h"
#include "engine/service_names.h"
#include "engine/window_manager.h"
#include "localization.h"
#include "platform/kvstore/store.h"
#include "platform_bridge.h"
#include "services/account_api_policy.h"
#include "startup_failure_window.h"
#include "theme.h"

namespace {

namespace names = engine::services;

const QString kProductTitle = QStringLiteral("Korvana");

// Closing the main window ends the process with exit code 0, after the root is disposed.
class MyWindowListener final : public engine::WindowListener {
public:
    void setRoot(DrovanePos* root) { m_root = root; }
    // After a failed start-up, closing the window ends the process with a failure code.
    void setExitCode(int code) { m_exitCode = code; }
    void onWindowClose() override { close(); }

private:
    QCoro::Task<> close()
    {
        // A second close while the first is still disposing returns at once, so dispose() and exit
        // run only once.
        if (m_closing)
            co_return;
        m_closing = true;
        // m_root is a guarded pointer, so a root that is already destroyed is skipped and the exit
        // still happens.
        if (m_root)
            co_await m_root->dispose();
        QCoreApplication::exit(m_exitCode);
    }

    QPointer<DrovanePos> m_root;
    // Stays 0 unless a start-up failure is shown inside the main window.
    int m_exitCode = 0;
    bool m_closing = false;
};

// One per start-up (tests start the App more than once in a process).
std::unique_ptr<MyWindowListener> g_windowListener;

QCoro::Task<> showWindow(std::shared_ptr<engine::WindowManager> windowManager)
{
    co_await windowManager->setFullScreen(false);
    co_await windowManager->maximize();
    co_await windowManager->show();
    co_await windowManager->focus();
}

// Shows the reason in the main window when there is one, else in a window of its own.
void showStartupFailure(const QString& reason, engine::WindowManager* windowManager)
{
    // The failure goes into the main window only when the window manager was obtained and its view
    // has a layout. Otherwise it gets a window of its own, and the listener's exit code is left
    // unchanged.
    QWidget* view = windowManager ? windowManager->view() : nullptr;
    if (view && view->layout()) {
        g_windowListener->setExitCode(StartupFailureWindow::kExitCode);
        auto* failure = new StartupFailureWindow(reason, view);
        view->layout()->addWidget(failure);
        failure->show();
        return;
    }
    auto* window = new StartupFailureWindow(reason);
    window->show();
}

QString failureText(const std::exception& e)
{
    // A MissingService with an empty reason falls back to what(), like any other exception.
    if (auto* missing = dynamic_cast<const engine::MissingService*>(&e); missing && !missing->reason().isEmpty())
        return missing->reason();
    return QString::fromUtf8(e.what());
}

QCoro::Task<> runMain()
{
    std::shared_ptr<engine::WindowManager> windowManager;
    // Created before the try block so that showStartupFailure can always set its exit code; the
    // assignment discards any listener from a previous start-up.
    g_windowListener = std::make_unique<MyWindowListener>();
    try {
        auto& registry = app::registry();
        windowManager = registry.get<engine::WindowManager>(names::kWindowManager);
        co_await windowManager->ensureInitialized();
        co_await windowManager->waitUntilReadyToShow();
        co_await windowManager->setTitle(kProductTitle);
        // Not awaited: the window is shown, maximised and focused while start-up goes on.
        showWindow(windowManager);
        // Closing is intercepted so that the listener can dispose the root before the process
        // exits.
        windowManager->setPreventClose(true);
        windowManager->addListener(g_windowListener.get());

        // French becomes the default locale for formatting, whatever language is later chosen for
        // the translations.
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
        bridge::requireDatabase();
        bridge::clearFirestoreCache();
        bridge::requireAuth();
        registerAccountApiPolicy(registry);
        auto box = registry.get<kvstore::Store>(names::kKeyValue);
        auto monitor = registry.get<connectivity::Monitor>(names::kConnectivity);

        // A language applied by the profile earlier in this run wins over the stored one.
        const QString locale = localization::appliedLocale().isEmpty() ? localization::storedLocale(*box)
                                                                       : localization::appliedLocale();
        localization::installToolkitTranslations(locale);
        if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
            theme::apply(*application);
        QApplication::setApplicationDisplayName(kProductTitle);

        QWidget* view = windowManager->view();
        auto* root = new DrovanePos(box, monitor, view);
        // Without a layout, the root is only parented to the view and not placed in it.
        if (view->layout())
            view->layout()->addWidget(root);
        g_windowListener->setRoot(root);
        root->show();
    } catch (const std::exception& e) {
        showStartupFailure(failureText(e), windowManager.get());
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int korvana_app_main(engine::ServiceRegistry* registry)
{
    // A null registry returns 1 before anything is started.
    if (!registry)
        return 1;
    app::setRegistry(registry);
    // Started but not awaited: 0 is returned at runMain's first suspension, and any start-up
    // failure is reported in a window instead of through this return value.
    runMain();
    return 0;
}
