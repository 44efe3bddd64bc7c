/*
 * Test support for the sport hub, built on the sale fixture's services and window. HubSide's
 * constructor replaces SportHubPage's static home-figures loader and migration with lambdas that
 * count each call and answer from the figures and migration fields. The loader also appends
 * "chiffres" to events, so tests can follow the order of reloads. The destructor clears both hooks
 * again. user() builds the JSON of the signed-in user, open() puts a new hub on the navigator and
 * lets it settle, and the remaining helpers find sidebar tiles, header actions and header labels.
 */
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStackedWidget>

#include "app/sale/sale_fixture.h"
#include "models/async_tools.h"
#include "screens/sport/sport_hub_page.h"
#include "widgets/sport/sport_kpi_card.h"
#include "widgets/sport/sport_sidebar.h"

namespace hubtest {

// The extra fields are joined with a leading comma only when given. user(kEntreprise) ends with
// ,"is_root":true,"entreprise":{...}, and user() ends at "is_root":true with no trailing comma.
inline QString user(const QString& extra = {}, const QString& role = QStringLiteral("Administrateur"), bool root = true)
{
    return QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456","role":"%1","is_root":%2%3})")
        .arg(role, root ? QStringLiteral("true") : QStringLiteral("false"), extra.isEmpty() ? QString() : "," + extra);
}

inline const QString kEntreprise = QStringLiteral(R"("entreprise":{"id":"e1","nom":"Club"})");

// The services of the sale (temporary store, signed-in root user, card service, window) with the
// hub's key figures and attachment answered by the test.
class HubSide : public saletest::SaleSide {
public:
    HubSide()
    {
        // Clears the once-per-run attachment flag, so every fixture starts as if the app had just
        // started.
        SportHubPage::resetSyncSportEntrepriseForTests();
        SportHubPage::setAccueilLoader([this]() -> QCoro::Task<SportAccueilSnapshot> {
            ++accueilCalls;
            events.append(QStringLiteral("chiffres"));
            // The answer and the gate are copied before any suspension. A change to figures or
            // accueilGate after the call therefore does not alter this call's answer.
            const SportAccueilSnapshot answer = figures;
            auto gate = accueilGate;
            // When a test sets accueilGate, the figures are held back until the gate is set. With
            // no gate, the loader answers at once.
            if (gate)
                co_await gate->wait();
            co_return answer;
        });
        SportHubPage::setMigration([this]() -> QCoro::Task<SportMigrationResult> {
            ++migrations;
            co_return migration;
        });
    }
    ~HubSide()
    {
        // The hooks capture this, so they are cleared before the fixture goes away.
        SportHubPage::setAccueilLoader({});
        SportHubPage::setMigration({});
    }

    void setUser(const QString& json) { services.box->put("user", json); }
    void resize(int width)
    {
        // Only the width varies; the height stays 900, and a few settle rounds let the layout
        // follow.
        window.window->resize(width, 900);
        settle(4);
    }
    // A hub on the navigator, as sign-in leaves it, after its first frame.
    SportHubPage* open(int width = 1600)
    {
        resize(width);
        hub = new SportHubPage;
        // replaceAll leaves the hub as the navigator's only screen, as after sign-in.
        window.navigator->replaceAll(hub);
        settle(10);
        return hub;
    }

    SportSidebar* sidebar() const { return hub->findChild<SportSidebar*>(); }
    QStringList tileLabels() const
    {
        QStringList labels;
        // Tiles are identified by their accessible name rather than their shown text.
        for (QAbstractButton* tile : sidebar()->tiles())
            labels.append(tile->accessibleName());
        return labels;
    }
    QAbstractButton* tile(const QString& label) const
    {
        for (QAbstractButton* t : sidebar()->tiles()) {
            if (t->accessibleName() == label)
                return t;
        }
        // Returns nullptr when no tile has that name; click() then fails through its assertion.
        return nullptr;
    }
    QStringList selectedTiles() const
    {
        QStringList labels;
        for (QAbstractButton* t : sidebar()->tiles()) {
            // A tile counts as selected through its "selected" dynamic property.
            if (t->property("selected").toBool())
                labels.append(t->accessibleName());
        }
        return labels;
    }
    QStringList actionLabels() const
    {
        QStringList labels;
        for (QAbstractButton* action : hub->headerActions())
            labels.append(action->text());
        return labels;
    }
    QString headerText(const char* name) const
    {
        // Returns an empty string when the header has no label with that object name.
        auto* label = hub->header()->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }
    void click(QAbstractButton* button)
    {
        // In a void helper, a failed ASSERT returns at once, so no click is sent to a null button.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle(4);
    }
    void tap(SportKpiCard* card)
    {
        QTest::mouseClick(card, Qt::LeftButton);
        settle(4);
    }

    SportHubPage* hub = nullptr;
    SportAccueilSnapshot figures { 12, 0, 40, 3 };
    // Null by default, so the loader answers without waiting.
    std::shared_ptr<asynctools::Event> accueilGate;
    int accueilCalls = 0;
    SportMigrationResult migration;
    int migrations = 0;
    // Shared by the loader's "chiffres" entry and any reloads a test records, in the order they
    // happen.
    QStringList events;
};

} // namespace hubtest
