// The App side of app_launch_bench, loaded into the real korvana process by app_probe. It marks
// the first frame, the hub's first frame and the first frame of the hub with its first data, and
// does what $KORVANA_PROBE_MODE asks:
//   signin  - signs in on the sign-in screen (number and password from the environment), then
//             waits for the hub's data, every declared query shape and the enterprise attachment;
//   launch  - waits for the hub's first frame with its data;
//   session - the same, then the desk session of desk_steps.cpp; then it waits until the bench has
//             read the process's memory from outside (the file "<marks>.close" appears).
// Then it closes the main window as a user does (the App disposes and exits).
//
// The hub's key figures and attachment are observed by wrapping the services the hub calls with
// calls of the same services: the App does the same work in the same order.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app_services.h"
#include "desk_steps.h"
#include "engine/service_names.h"
#include "models/query_shapes.h"
#include "platform/docdb/firestore.h"
#include "probe_marks.h"
#include "screens/abonnement_page.h"
#include "screens/auth/login_page.h"
#include "screens/sport/sport_hub_page.h"
#include "services/sport_migration_service.h"
#include "services/sport_stats_service.h"
#include "widgets/form_fields.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/abonnement_desktop_table.h"

namespace {

using desk::Probe;

bool inside(QObject* object, QObject* ancestor)
{
    for (QObject* o = object; o; o = o->parent()) {
        if (o == ancestor)
            return true;
    }
    return false;
}

// Marks paints: the first of all, the sign-in screen's, the hub's, and the hub's first one
// once its data has come.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* hub = qobject_cast<SportHubPage*>(watched); hub && !Probe::instance().hub) {
                Probe::instance().hub = hub;
                const QSize window = hub->window()->size();
                probe::mark("hub-show", QByteArray::number(window.width()) + "x" + QByteArray::number(window.height()));
            } else if (auto* login = qobject_cast<LoginPage*>(watched))
                Probe::instance().login = login;
        }
        // The hub's first child is added at the start of its constructor: the sign-in state is known.
        if (event->type() == QEvent::ChildAdded && !m_constructing && qobject_cast<SportHubPage*>(watched)) {
            m_constructing = true;
            probe::mark("hub-constructing");
        }
        if (event->type() == QEvent::Paint)
            painted(watched);
        return false;
    }

private:
    void painted(QObject* widget)
    {
        Probe& p = Probe::instance();
        once(m_first, "first-frame");
        if (p.login && inside(widget, p.login))
            once(m_login, "login-frame");
        if (p.hub && inside(widget, p.hub)) {
            once(m_hub, "hub-frame");
            if (AbonnementPage* page = p.hub->abonnementPage()) {
                if (page->table() && !page->table()->view()->model()->loading()
                    && page->table()->view()->model()->pagesAsked() > 0)
                    once(m_firstPage, "subscriptions-page-frame");
                if (!page->loading())
                    once(m_figures, "subscriptions-figures-frame");
            }
            if (!m_ready && p.hubDataIn()) {
                m_ready = true;
                p.hubShown = true;
                probe::mark("hub-ready", desk::listState(p.hub->abonnementPage()->table()->view()));
            }
        }
    }
    static void once(bool& done, const char* name)
    {
        if (!done) {
            done = true;
            probe::mark(name);
        }
    }
    bool m_constructing = false;
    bool m_first = false;
    bool m_login = false;
    bool m_hub = false;
    bool m_firstPage = false;
    bool m_figures = false;
    bool m_ready = false;
};

void observeHubServices()
{
    SportHubPage::setAccueilLoader([]() -> QCoro::Task<SportAccueilSnapshot> {
        SportAccueilSnapshot figures = co_await SportStatsService::accueil();
        if (!Probe::instance().figuresIn) {
            Probe::instance().figuresIn = true;
            probe::mark("hub-figures");
        }
        co_return figures;
    });
    SportHubPage::setMigration([]() -> QCoro::Task<SportMigrationResult> {
        probe::mark("attachment-start");
        SportMigrationResult result = co_await SportMigrationService::migrateForCurrentEntreprise();
        probe::mark("attachment-done",
            QByteArray::number(result.membresMisAJour) + "_members_" + QByteArray::number(result.abonnementsMisAJour)
                + "_subscriptions_" + QByteArray::number(result.erreurs.size()) + "_errors");
        Probe::instance().attachmentDone = true;
        co_return result;
    });
}

QCoro::Task<bool> signIn()
{
    const desk::Condition loginShown = [] { return Probe::instance().login && Probe::instance().login->isVisible(); };
    if (!co_await desk::until(loginShown, "login"))
        co_return false;
    LoginPage* page = Probe::instance().login;
    page->phoneField()->lineEdit()->setText(qEnvironmentVariable("KORVANA_PROBE_PHONE"));
    page->passwordField()->lineEdit()->setText(qEnvironmentVariable("KORVANA_PROBE_PASSWORD"));
    QTest::mouseClick(page->connexionButton(), Qt::LeftButton);
    co_return true;
}

// Every shape the App declares has its indexes: later launches find the store as a desk that has
// run for a while leaves it.
bool shapesBuilt()
{
    const auto db = app::service<docdb::Firestore>(engine::services::kDatabase);
    for (const docdb::QueryShape& shape : queryshapes::all()) {
        if (!db->ready(shape))
            return false;
    }
    return true;
}

QCoro::Task<> waitForCloseFile()
{
    const QString file = QString::fromLocal8Bit(probe::outputFile()) + QStringLiteral(".close");
    const desk::Condition asked = [file] { return QFile::exists(file); };
    co_await desk::until(asked, "close");
}

void closeMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible()) {
            window->close();
            return;
        }
    }
    probe::mark("probe-error", "no_main_window");
}

QCoro::Task<> drive()
{
    const QByteArray mode = qgetenv("KORVANA_PROBE_MODE");
    bool ok = mode != "signin" || co_await signIn();
    const desk::Condition shown = [] { return Probe::instance().hubShown; };
    ok = ok && co_await desk::until(shown, "hub");
    if (ok && mode == "signin") {
        const desk::Condition built = [] { return shapesBuilt(); };
        const desk::Condition attached = [] { return Probe::instance().attachmentDone; };
        ok = co_await desk::until(built, "shapes") && co_await desk::until(attached, "attachment");
    }
    if (ok && mode == "session") {
        probe::mark("session-start", desk::heapState());
        ok = co_await desk::runSession();
        probe::mark("session-done", desk::heapState());
        co_await waitForCloseFile();
    }
    probe::mark(ok ? "done" : "failed");
    closeMainWindow();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void korvana_desk_session_start()
{
    probe::mark("session-library");
    for (QWidget* widget : QApplication::allWidgets()) {
        if (qobject_cast<SportHubPage*>(widget) || qobject_cast<LoginPage*>(widget))
            probe::mark("probe-error", "started_late"); // the figures would not be observed
    }
    observeHubServices();
    qApp->installEventFilter(new PaintWatch);
    drive();
}
