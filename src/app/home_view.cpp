/*
 * Shows one screen at a time in a stacked layout: an empty placeholder, then a progress indicator,
 * then the hub or the sign-in screen. The constructor starts run(), which yields once and then
 * follows the sign-in state. Each report goes through route(), which picks the screen and rebuilds
 * only when the stage changes. show() is the one place that swaps content and records the stage.
 */
#include "home_view.h"

#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include "platform/kvstore/store.h"
#include "platform_bridge.h"
#include "screens/auth/login_page.h"
#include "screens/sport/sport_hub_page.h"
#include "widgets/circular_progress.h"

HomeView::HomeView(std::shared_ptr<kvstore::Store> box, QWidget* parent) :
    QWidget(parent), m_box(std::move(box)), m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("HomeView"));
    show(Stage::loading, new QWidget);
    run();
}

QCoro::Task<> HomeView::run()
{
    // The view can be destroyed while run() is suspended, so the guarded pointer is checked after
    // the await and captured by the callback in place of this.
    QPointer<HomeView> self(this);
    co_await loadLibray();
    if (!self)
        co_return;
    auto* waiting = new QWidget;
    auto* centre = new QVBoxLayout(waiting);
    centre->addWidget(new CircularProgress(waiting), 0, Qt::AlignCenter);
    show(Stage::waitingForAuth, waiting);
    m_authSubscription = bridge::followAuthState([self](bool signedIn) {
        if (self)
            self->route(signedIn);
    });
}

QCoro::Task<> HomeView::loadLibray()
{
    // The screens are part of this library already; loading only yields once to the loop.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

void HomeView::route(bool signedIn)
{
    // For example, being signed in with no "connected" key in the store still gives the sign-in
    // screen.
    const bool hub = signedIn && m_box->contains(QStringLiteral("connected"));
    const Stage target = hub ? Stage::hub : Stage::signIn;
    // Rebuild only on a change of screen, so that an event during a sign-in leaves its screen alone.
    if (target == m_stage)
        return;
    if (hub)
        show(target, new SportHubPage);
    else
        show(target, new LoginPage(false));
}

void HomeView::show(Stage stage, QWidget* content)
{
    // Every earlier screen is removed and deleted later, so the layout holds exactly one widget
    // afterwards.
    while (m_layout->count() > 0) {
        QWidget* old = m_layout->widget(0);
        m_layout->removeWidget(old);
        old->deleteLater();
    }
    m_layout->addWidget(content);
    m_layout->setCurrentWidget(content);
    m_stage = stage;
}
