/*
 * Shared fixture for the finance dashboard page tests. It fixes the time zone and a virtual clock,
 * stores a root administrator record under "user", and opens the page in a test window of a chosen
 * width. fournir swaps the page's report loader for one that builds reports from supplied data and
 * records each request's period and filters in demandes. Helpers find widgets by object name under
 * the page's zone and wait for reports or notices through settleUntil. The destructor clears the
 * loader before dropping the window.
 */
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "app/finance/export_fixture.h"
#include "app/finance/finance_fixture.h"
#include "support/test_window.h"
#include "app/users/users_fixture.h"
#include "screens/sport/sport_finance_dashboard_page.h"
#include "support/notice_recorder.h"
#include "support/virtual_clock.h"
#include "widgets/form_fields.h"

namespace dashboardtest {

inline const QString kRootUser
    = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456","role":"Administrateur","is_root":true})");

// The visible top-level dialog of that class, waited for a while; null when none shows.
template<class T> T* visibleDialog()
{
    // Keeps the last visible match among the top-level widgets and stops waiting once one is
    // found.
    T* found = nullptr;
    userstest::settleUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<T*>(w); d && d->isVisible())
                found = d;
        }
        return found != nullptr;
    });
    return found;
}

// A signed-in administrator over a temporary store, on Wednesday 18 March 2026 10:00 in Paris,
// and the page in a window of the given width.
class DashboardTest : public ::testing::Test {
protected:
    DashboardTest() { services.box->put("user", kRootUser); }
    ~DashboardTest() override
    {
        // The loader is set on the page class, not on one page. It is cleared here so the next
        // test does not keep a hook that captures this fixture.
        SportFinanceDashboardPage::setChargeur({});
        window.reset();
        // Lets pending events run after the window is gone, before the fixture's members are
        // destroyed.
        QCoreApplication::processEvents();
    }

    void openPage(int width = 1600)
    {
        window = std::make_unique<formtest::TestWindow>(width, 900);
        page = new SportFinanceDashboardPage;
        window->add(page);
        // openPage returns only once the first report is no longer awaited.
        settled();
    }
    // Waits until no report is awaited.
    bool settled()
    {
        return userstest::settleUntil([&] { return !page->enAttente(); });
    }
    // Reports built from data instead of the store; each call records its filters.
    void fournir(std::function<SportFinanceReport::Donnees(const Periode&)> donnees)
    {
        SportFinanceDashboardPage::setChargeur(
            [this, donnees](Periode p, QString programme, QString paiement) -> QCoro::Task<SportFinanceReport> {
                // Each load appends its filters first, then stamps the requested period onto the
                // data, so the report carries that period whatever the data function set.
                demandes.append({ p, programme, paiement });
                SportFinanceReport::Donnees d = donnees(p);
                d.periode = p;
                co_return SportFinanceReport(d);
            });
    }
    template<class T = QLabel> T* find(const QString& name) const
    {
        // Returns null before a zone exists. The zone itself is tested before its children,
        // because findChild searches only below it.
        if (!page->zone())
            return nullptr;
        if (auto* self = qobject_cast<T*>(page->zone()); self && self->objectName() == name)
            return self;
        return page->zone()->findChild<T*>(name);
    }
    QString text(const QString& name) const
    {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    QStringList titres() const
    {
        QStringList out;
        for (auto* label : page->zone()->findChildren<QLabel*>("titreSection"))
            out << label->text();
        return out;
    }
    bool noticed(const QString& message, const QString& title)
    {
        // Waits until a notice matching both the message and the title has been recorded.
        return userstest::settleUntil([&] {
            for (const NoticeRecord& r : notices.records()) {
                if (r.message == message && r.title == title)
                    return true;
            }
            return false;
        });
    }

    struct Demande {
        Periode periode;
        QString programme;
        QString paiement;
    };

    modeltest::ScopedTimeZone zone { "Europe/Paris" };
    // Epoch milliseconds are multiplied by 1000, giving microseconds.
    testsupport::VirtualClock clock { financetest::local(2026, 3, 18, 10).toMSecsSinceEpoch() * 1000 };
    userstest::AppServices services;
    testsupport::NoticeRecorder notices;
    std::unique_ptr<formtest::TestWindow> window;
    SportFinanceDashboardPage* page = nullptr;
    // Filled by the loader that fournir installs, one entry per report request.
    QList<Demande> demandes;
};

} // namespace dashboardtest
