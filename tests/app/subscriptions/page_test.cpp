// The subscriptions page: the search pause, the filters, the key figures of the newest request,
// the table or the cards by the window's width, and the attendance sheet.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>

#include "screens/abonnement_page.h"
#include "screens/presence.h"
#include "subscriptions_fixture.h"
#include "support/widget_fit.h"
#include "widgets/bottom_sheet.h"
#include "widgets/choice_chips.h"
#include "widgets/sport/abonnement_desktop_table.h"
#include "widgets/sport/abonnement_list_tile.h"
#include "widgets/sport/sport_filter_bar.h"
#include "widgets/text_labels.h"

using namespace subtest;

namespace {

// Tests the subscriptions page end to end on the `Side` fixture: seeded subscription documents, a
// manual clock for timers, and a swappable loader for the key figures. `answerStatsAfter` records
// each figures request in `calls` and answers it after the next delay in `m_delays`. Each answer
// carries the request's number, so a test can tell which answer the page kept. Tests open the page
// at a given width, then wait on the list model through `listed`, or step the clock to drive the
// search pause and the figures' answers. The page's loader is reset in `TearDown`, so no lambda
// capturing the fixture outlives the test.
struct StatsCall {
    QString periode;
    QString search;
    QString paiement;
    QString statut;
};

// A key-figure answer that tells which request it answers.
QCoro::Task<QList<SportStatCarte>> answerAfter(std::chrono::milliseconds delay, int request)
{
    // A zero delay answers without waiting on the clock. This lets the page's first request
    // complete during creation.
    if (delay.count() > 0)
        co_await engine::Clock::instance().sleep(delay);
    // The figure's value is the request number, so with three requests made, a shown "3" means the
    // third answer was kept.
    co_return QList<SportStatCarte> { { QStringLiteral("Abonnements actifs"), QString::number(request),
        QStringLiteral("dumbbell"), Qt::black, Qt::white } };
}

class Page : public ::testing::Test {
protected:
    // Restores the default loader; otherwise the next test would call a lambda holding this
    // destroyed fixture.
    void TearDown() override { AbonnementPage::setStatsLoader({}); }

    // The statistics answered after the delays given, in order of the requests (none: at once).
    void answerStatsAfter(QList<std::chrono::milliseconds> delays)
    {
        m_delays = delays;
        // Each call takes the next delay in order and falls back to 0 ms once the list runs out.
        // The request number is `calls.size()` after appending, so the first request is 1.
        AbonnementPage::setStatsLoader([this](std::optional<Periode> periode, QString search, QString paiement,
                                           QString statut) -> QCoro::Task<QList<SportStatCarte>> {
            // Only the period's start day is recorded, or an empty string if there is no period.
            calls.append({ periode ? periode->debut.toString(Qt::ISODate) : QString(), search, paiement, statut });
            const auto delay = m_delays.isEmpty() ? std::chrono::milliseconds(0) : m_delays.takeFirst();
            return answerAfter(delay, int(calls.size()));
        });
    }
    AbonnementPage* open(int width = 1600)
    {
        side.resize(width);
        page = new AbonnementPage;
        side.window.add(page);
        return page;
    }
    QListView* rows() const { return page->table()->view()->listView(); }
    PaginatedListModel* model() const
    {
        // The page has either a table or a card list, never both, so the model is taken from
        // whichever exists.
        return page->table() ? page->table()->view()->model() : page->cardList()->model();
    }
    bool listed(int count)
    {
        // The wait counts only once loading has ended and the model shows exactly `count` rows.
        return side.waitReal([&] { return !model()->loading() && model()->shownCount() == count; });
    }
    QStringList statTitles() const
    {
        QStringList titles;
        for (QLabel* label : page->statsRow()->findChildren<QLabel*>("statTitre"))
            titles.append(label->text());
        return titles;
    }
    void seedNamed(const QString& id, const QString& prenom, const QString& nom)
    {
        // Subscriptions seeded here started 3 days ago and end in 27, so they count as active.
        side.seed(id, abonnement(membre(prenom, nom), now().addDays(-3), now().addDays(27)));
    }

    Side side;
    AbonnementPage* page = nullptr;
    QList<StatsCall> calls;
    QList<std::chrono::milliseconds> m_delays;
};

TEST_F(Page, ProgrammesFillInTheOrderOfTheAnswer)
{
    side.services.put("programmes", "p1", { { "nom", "Boxe" }, { "type", "Mensuel" }, { "prix", 100000 } });
    side.services.put("programmes", "p2", { { "nom", "Aérobic" }, { "type", "Mensuel" }, { "prix", 90000 } });
    open();
    ASSERT_TRUE(side.waitReal([&] { return page->programmes.size() == 2; }));
    EXPECT_EQ(page->programmes[0].nom, QStringLiteral("Boxe"));
    EXPECT_EQ(page->programmes[1].nom, QStringLiteral("Aérobic"));
}

TEST_F(Page, TypingWithinThePauseRunsOneQueryWithTheWholeTerm)
{
    seedNamed("a1", "Awa", "Bah");
    seedNamed("a2", "Moussa", "Camara");
    open();
    ASSERT_TRUE(listed(2));
    QSignalSpy restarts(page, &AbonnementPage::listKeyChanged);
    QLineEdit* box = page->filterBar()->searchField()->lineEdit();
    // Each key comes 300 ms after the previous one, inside the pause, so no query starts yet. The
    // pause is counted from the last key: 300 + 49 ms gives nothing, and the 350th ms starts
    // exactly one query.
    for (const char* letter : { " A", "w", "A" }) {
        QTest::keyClicks(box, letter);
        side.clock->advance(300ms);
    }
    EXPECT_EQ(restarts.count(), 0);
    side.clock->advance(49ms);
    EXPECT_EQ(restarts.count(), 0);
    side.clock->advance(1ms);
    EXPECT_EQ(restarts.count(), 1);
    // The typed " AwA" becomes the trimmed, lower-case term "awa".
    EXPECT_EQ(page->searchTerm(), QStringLiteral("awa"));
    ASSERT_TRUE(listed(1));
    // Row 1 of the model holds the one match, "a1".
    EXPECT_EQ(page->table()->view()->model()->document(1).id(), "a1");

    // "Effacer" empties the box at once; the term goes 350 ms later.
    QTest::mouseClick(page->filterBar()->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(box->text().isEmpty());
    side.clock->advance(349ms);
    EXPECT_EQ(page->searchTerm(), QStringLiteral("awa"));
    side.clock->advance(1ms);
    // Only after the full 350 ms pause does the empty box clear the term, which restarts the list
    // a second time.
    EXPECT_EQ(page->searchTerm(), std::nullopt);
    EXPECT_EQ(restarts.count(), 2);
    ASSERT_TRUE(listed(2));
}

TEST_F(Page, TheSearchTimerEndsWithThePage)
{
    open();
    // Typing arms exactly one timer on the manual clock, and deleting the page must remove it.
    const std::size_t before = side.clock->pendingTimers();
    QTest::keyClicks(page->filterBar()->searchField()->lineEdit(), "a");
    EXPECT_EQ(side.clock->pendingTimers(), before + 1);
    delete page;
    EXPECT_EQ(side.clock->pendingTimers(), before);
    // Advancing past the pause after the deletion checks that no timer is left to fire into the
    // deleted page.
    side.clock->advance(400ms);
}

TEST_F(Page, AFilterChangeRestartsTheListAndTheFigures)
{
    // Eight answers of 10 ms each, enough for the first load plus every case below.
    answerStatsAfter(QList<std::chrono::milliseconds>(8, 10ms));
    side.seed("cash", abonnement(membre("Awa", "Bah"), now().addDays(-3), now().addDays(27)));
    docdb::Map momo = abonnement(membre("Ali", "Sow"), now().addDays(-2), now().addDays(28));
    momo.insert("moyenPaiement", "MoMo");
    side.seed("momo", momo);
    open();
    ASSERT_TRUE(listed(2));
    side.clock->advance(10ms);
    EXPECT_FALSE(page->loading());
    EXPECT_FALSE(page->progressLine()->isVisible());

    const struct {
        std::function<void()> change;
        QString paiement;
        QString statut;
        int shown;
    } cases[] = {
        { [&] { page->filterBar()->paymentField()->comboBox()->activated(3); }, "MoMo", "", 1 },
        { [&] { page->filterBar()->paymentField()->comboBox()->activated(0); }, "", "", 2 },
        { [&] {
             // Both seeded subscriptions are active, so "Expiré" shows none.
             QTest::mouseClick(page->filterBar()->statusChips()->button(QStringLiteral("Expiré")), Qt::LeftButton);
         },
            "", "Expiré", 0 },
        { [&] { QTest::mouseClick(page->filterBar()->statusChips()->button(QStringLiteral("Tout")), Qt::LeftButton); },
            "", "", 2 },
        { [&] { page->refreshList(); }, "", "", 2 },
    };
    // Every change, the plain refresh included, must give a new list key, switch on loading and
    // the progress line, ask for only the first page under that key, and send exactly one figures
    // request. Once the 10 ms answer arrives, loading ends.
    for (const auto& c : cases) {
        const QString key = page->listKey();
        const qsizetype asked = calls.size();
        c.change();
        EXPECT_NE(page->listKey(), key);
        EXPECT_TRUE(page->loading());
        EXPECT_TRUE(page->progressLine()->isVisible());
        EXPECT_EQ(model()->key(), page->listKey());
        EXPECT_EQ(model()->pagesAsked(), 1);
        ASSERT_EQ(calls.size(), asked + 1);
        EXPECT_EQ(calls.last().paiement, c.paiement);
        EXPECT_EQ(calls.last().statut, c.statut);
        side.clock->advance(10ms);
        EXPECT_FALSE(page->loading());
        EXPECT_FALSE(page->progressLine()->isVisible());
        EXPECT_TRUE(listed(c.shown)) << c.paiement.toStdString() << c.statut.toStdString();
    }
}

TEST_F(Page, AStaleAnswerIsDroppedAndTheLineWaitsForTheNewest)
{
    // Creation at once; then the older of two requests answers first, then last.
    answerStatsAfter({ 0ms, 50ms, 200ms, 200ms, 50ms });
    open();
    ASSERT_TRUE(side.waitReal([&] { return !page->loading(); }));
    page->applyStatusFilter(QStringLiteral("Actif"));
    page->applyStatusFilter(QStringLiteral("Expiré"));
    // At 60 ms request 2 has answered, but loading stays on because the newest, request 3, is
    // still pending until 200 ms.
    side.clock->advance(60ms);
    EXPECT_TRUE(page->loading());
    EXPECT_TRUE(page->progressLine()->isVisible());
    side.clock->advance(150ms);
    EXPECT_FALSE(page->loading());
    // The figure shown is request 3's answer.
    EXPECT_EQ(page->stats()->first().value, "3");

    page->applyStatusFilter(QStringLiteral("Actif"));
    page->applyStatusFilter(QStringLiteral("Expiré"));
    side.clock->advance(60ms);
    // This time the newest, request 5, answers after 50 ms, so loading ends by 60 ms with "5".
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(page->stats()->first().value, "5");
    side.clock->advance(200ms);
    // Request 4 answers at 200 ms, but it is older than request 5, so it is dropped and "5" stays.
    EXPECT_EQ(page->stats()->first().value, "5");
}

TEST_F(Page, FiguresInGnfOnlyForThoseWhoMaySeeThem)
{
    // The one subscription ends in 1 day, so the "within 7 days" figure is non-zero for both
    // roles.
    side.seed("a1", abonnement(membre("Awa", "Bah"), now().addDays(-20), now().addDays(1)));
    const struct {
        const char* role;
        bool total;
    } cases[] = { { "Manager", true }, { "Caissier", false } };
    for (const auto& c : cases) {
        side.signInAs(c.role);
        open();
        ASSERT_TRUE(side.waitReal([&] { return page->stats().has_value(); }));
        SCOPED_TRACE(c.role);
        // A "Manager" sees the total in GNF, and a "Caissier" does not.
        EXPECT_EQ(statTitles().contains(QStringLiteral("Total (GNF)")), c.total);
        EXPECT_TRUE(statTitles().contains(QStringLiteral("Finissant dans 7 jours")));
        // One ending within 7 days: its figure in red on a light red border.
        for (QLabel* value : page->statsRow()->findChildren<QLabel*>("statValue")) {
            auto* card = value->parentWidget();
            const bool soon = card->findChild<QLabel*>("statTitre")->text() == QStringLiteral("Finissant dans 7 jours");
            EXPECT_EQ(card->property("alert").toBool(), soon);
            // Only the "within 7 days" card carries the "alert" property and the red #d32f2f in
            // its value's style.
            EXPECT_EQ(value->styleSheet().contains("#d32f2f"), soon);
        }
        // Each role gets a fresh page, so the old one is deleted before the next `open`.
        delete page;
    }
}

TEST_F(Page, APeriodHidesSubscriptionsOutsideItAndAHiddenPageLeadsToTheNext)
{
    // 25 that end last (so come first) but start after March; then one in March and one whose
    // start day is not stored.
    for (int i = 0; i < 25; ++i)
        side.seed(QStringLiteral("apres%1").arg(i),
            abonnement(membre("Awa", "Bah"), saletest::local(2026, 4, 5), saletest::local(2026, 6, 1 + i)));
    // "mars" ends after "sansjour" (9 April against 4 April), so it is listed first.
    side.seed("mars", abonnement(membre("Ali", "Sow"), saletest::local(2026, 3, 10), saletest::local(2026, 4, 9)));
    docdb::Map sansJour = abonnement(membre("Ida", "Kane"), saletest::local(2026, 3, 5), saletest::local(2026, 4, 4));
    // Without the stored start day, the subscription must still be placed in March.
    sansJour.remove("startDateOnly");
    side.seed("sansjour", sansJour);
    open();
    // The 25 April starters fill the whole first page, 25 rows.
    ASSERT_TRUE(listed(25));
    page->filterBar()->periodField()->setRange({ QDate(2026, 3, 1), QDate(2026, 3, 31) });
    ASSERT_TRUE(listed(2));
    // Every row of the first page falls outside March, so the list must ask for a second page to
    // find the two that fit.
    EXPECT_EQ(model()->pagesAsked(), 2);
    QStringList ids;
    for (const QModelIndex& index : documentRows(rows()))
        ids.append(model()->document(index.row()).id());
    EXPECT_EQ(ids, (QStringList { "mars", "sansjour" }));
}

TEST_F(Page, CardsOnAMobileWindowAndTheTableOtherwise)
{
    for (int i = 0; i < 40; ++i)
        side.seed(QStringLiteral("a%1").arg(i, 2, 10, QChar('0')),
            abonnement(membre("Awa", "Bah"), now().addDays(-3).addSecs(i), now().addDays(27)));
    const struct {
        int width;
        bool cards;
        int page;
    } cases[] = { { 450, true, 15 }, { 250, false, 25 }, { 800, false, 25 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        open(c.width);
        EXPECT_EQ(page->cardList() != nullptr, c.cards);
        EXPECT_EQ(page->table() != nullptr, !c.cards);
        ASSERT_TRUE(listed(c.page));
        EXPECT_EQ(model()->pagesAsked(), 1);
        if (c.cards) {
            // On cards, the first page of 15 out of 40 builds exactly 15 tiles.
            EXPECT_EQ(page->cardList()->tiles().size(), 15);
        }
        EXPECT_EQ(side.window.window->width(), c.width);
        delete page;
        // The deleted page's pending events are processed before the next page opens.
        QCoreApplication::processEvents();
    }
    open(450);
    // A page switches between table and cards in place as the window is resized.
    side.resize(1000);
    EXPECT_NE(page->table(), nullptr);
    EXPECT_EQ(page->cardList(), nullptr);
    side.resize(500);
    EXPECT_NE(page->cardList(), nullptr);
    ASSERT_TRUE(listed(15));
}

// A page 380 wide, as the hub leaves it on a window of 500: three figures in one row, the amount
// whole in a smaller font, the titles and a long name cut with their whole text in a tooltip,
// the chips of a card wrapped rather than cut.
TEST_F(Page, OnAMobileWidthNothingIsCutOff)
{
    // The figures come at once and never change, so the layout is checked on fixed texts: a long
    // amount and a red figure.
    AbonnementPage::setStatsLoader(
        [](std::optional<Periode>, QString, QString, QString) -> QCoro::Task<QList<SportStatCarte>> {
            co_return QList<SportStatCarte> {
                { QStringLiteral("Abonnements actifs"), QStringLiteral("200"), {}, Qt::black, Qt::white },
                { QStringLiteral("Total (GNF)"), QStringLiteral("113 680 000 GNF"), {}, Qt::black, Qt::white },
                { QStringLiteral("Finissant dans 7 jours"), QStringLiteral("56"), {}, Qt::red, Qt::white },
            };
        });
    docdb::Map doc = abonnement(membre("Mamadou Aliou", "Kouyaté-Diallo"), now().addDays(-1), now().addDays(180));
    doc.insert("reduction", 120000);
    doc.insert("montantTotal", 1080000);
    side.seed("a1", doc);
    open(380);
    ASSERT_TRUE(side.waitReal([&] { return page->stats().has_value(); }));
    ASSERT_TRUE(listed(1));
    // Lets the layout and the font fitting settle before geometry is read.
    side.settle(10);

    const QList<FittingLabel*> values = page->statsRow()->findChildren<FittingLabel*>("statValue");
    ASSERT_EQ(values.size(), 3);
    for (int i = 0; i < values.size(); ++i) {
        QWidget* card = values[i]->parentWidget();
        EXPECT_EQ(card->y(), values[0]->parentWidget()->y());
        if (i > 0) {
            // Each card starts to the right of the previous one, so the three share one row and do
            // not overlap.
            EXPECT_GT(card->x(), values[i - 1]->parentWidget()->geometry().right());
        }
        const QFont fitted = values[i]->fittedFont();
        EXPECT_LE(QFontMetrics(fitted).horizontalAdvance(values[i]->text()), values[i]->contentsRect().width())
            << values[i]->text().toStdString();
    }
    // The long amount, "113 680 000 GNF", gets a smaller font than "200" in order to fit whole.
    EXPECT_LT(values[1]->fittedFont().pixelSize(), values[0]->fittedFont().pixelSize());
    for (ElidedLabel* titre : page->statsRow()->findChildren<ElidedLabel*>("statTitre")) {
        SCOPED_TRACE(titre->text().toStdString());
        // A title has a tooltip holding its whole text only when it is elided; otherwise the
        // tooltip is empty.
        EXPECT_EQ(testsupport::toolTipOf(titre), titre->elided() ? titre->text() : QString());
    }

    auto* tile = qobject_cast<AbonnementListTile*>(page->cardList()->tiles().first());
    ASSERT_NE(tile, nullptr);
    auto* nom = tile->findChild<ElidedLabel*>("tileName");
    ASSERT_NE(nom, nullptr);
    EXPECT_TRUE(nom->elided());
    // The tile shows the member's name in capitals, and the tooltip holds it whole.
    EXPECT_EQ(testsupport::toolTipOf(nom), QStringLiteral("MAMADOU ALIOU KOUYATÉ-DIALLO"));
    // The duration, the amount and the discount do not fit one line of this card.
    QWidget* chips = tile->findChild<QWidget*>("infoChips");
    // The discount chip sits below the duration chip, so the chips have wrapped onto a second
    // line.
    EXPECT_GT(tile->findChild<QWidget*>("reductionChip")->y(), tile->findChild<QWidget*>("dureeChip")->y());

    const QStringList cut = testsupport::cutOff(side.window.window.get(),
        [](const QAbstractScrollArea* area) { return area->objectName() == QLatin1String("statusChipsScroll"); });
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
    EXPECT_LE(chips->mapTo(page, QPoint(chips->width(), 0)).x(), page->width());
}

TEST_F(Page, TheLastRowComesOutFromUnderTheAddButton)
{
    // With no delays given, every figures answer comes at once.
    answerStatsAfter({});
    // Less than a page, more than the window shows, each with its delete action.
    for (int i = 0; i < 14; ++i)
        side.seed(QStringLiteral("a%1").arg(i, 2, 10, QChar('0')),
            abonnement(membre("Awa", "Bah"), now().addSecs(-3600 + i), now().addDays(30)));
    // 14 rows is less than either page size (25 for the table, 15 for cards), so one page holds
    // them all. It is still more than the window shows, so the end of the list sits under the
    // floating add button.
    for (const int width : { 1600, 450 }) {
        SCOPED_TRACE(width);
        open(width);
        ASSERT_TRUE(listed(14));
        // The key figures above the list take their room when they arrive: the list's end is
        // looked at once they are there.
        ASSERT_TRUE(side.waitReal([&] { return !statTitles().isEmpty(); }));
        ASSERT_TRUE(page->addButton()->isVisible());
        PaginatedListView* list = page->table() ? page->table()->view() : page->cardList();
        // Laid out again, here for a narrower window, the list stays at its end.
        tabletest::expectLastRowClearOf(list, page, page->addButton(), [&] { side.resize(width - 10); });
        delete page;
        QCoreApplication::processEvents();
    }
}

TEST_F(Page, TheHubsStatusFilterSelectsItsChipAndRestarts)
{
    answerStatsAfter({});
    // Only "bientot" ends within 5 days; "loin" ends in 28.
    side.seed("bientot", abonnement(membre("Awa", "Bah"), now().addDays(-25), now().addDays(5)));
    side.seed("loin", abonnement(membre("Ali", "Sow"), now().addDays(-2), now().addDays(28)));
    open();
    ASSERT_TRUE(listed(2));
    const QString key = page->listKey();
    page->applyStatusFilter(QStringLiteral("Finissant bientôt"));
    EXPECT_NE(page->listKey(), key);
    EXPECT_TRUE(
        page->filterBar()->statusChips()->button(QStringLiteral("Finissant bientôt"))->property("selected").toBool());
    EXPECT_FALSE(page->filterBar()->statusChips()->button(QStringLiteral("Tout"))->property("selected").toBool());
    EXPECT_EQ(model()->pagesAsked(), 1);
    // The hub's filter reaches the figures request, not only the list.
    EXPECT_EQ(calls.last().statut, QStringLiteral("Finissant bientôt"));
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(model()->document(1).id(), "bientot");
}

TEST_F(Page, AttendanceSheetFromARowOrACard)
{
    side.seed("a1", abonnement(membre("awa", "bah"), now().addDays(-3), now().addDays(27)));
    open();
    ASSERT_TRUE(listed(1));
    const auto sheetTitle = [] {
        const QList<BottomSheet*> open = BottomSheet::openSheets();
        if (open.isEmpty())
            return QString();
        auto* title = open.last()->content()->findChild<QLabel*>("presenceTitle");
        return title ? title->text() : QString();
    };
    clickRow(rows(), documentRows(rows()).first());
    ASSERT_TRUE(side.runUntil([&] { return !sheetTitle().isEmpty(); }));
    // The sheet's title names the member in capitals, as built from the row's subscription.
    EXPECT_EQ(sheetTitle(), QStringLiteral("Presnce de AWA BAH"));
    BottomSheet* sheet = BottomSheet::openSheets().last();
    // The sheet is at most 810 high, that is 900 × 0.9.
    EXPECT_LE(sheet->frameGeometry().height(), int(900 * 0.9));
    auto* calendar = sheet->content()->findChild<PresenceCalendar*>();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->membre().getFullName(), Membre::fromJson("m", membre("awa", "bah")).getFullName());
    sheet->close();
    ASSERT_TRUE(side.runUntil([] { return BottomSheet::openSheets().isEmpty(); }));

    side.resize(450);
    ASSERT_TRUE(listed(1));
    AbonnementListTile* tile = qobject_cast<AbonnementListTile*>(page->cardList()->tiles().first());
    ASSERT_NE(tile, nullptr);
    // The click at (20, 10) lands inside the tile itself.
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(side.runUntil([&] { return !sheetTitle().isEmpty(); }));
    EXPECT_EQ(sheetTitle(), QStringLiteral("Presnce de AWA BAH"));
}

TEST_F(Page, WithoutTheRightToSellCardsHaveNoButtons)
{
    // "Inconnu" has no right to sell, so each card must lack both the modify and the cancel
    // button.
    side.signInAs(QStringLiteral("Inconnu"));
    side.seed("a1", abonnement(membre("Awa", "Bah"), now().addSecs(-3600), now().addDays(27)));
    open(450);
    ASSERT_TRUE(listed(1));
    auto* tile = qobject_cast<AbonnementListTile*>(page->cardList()->tiles().first());
    EXPECT_EQ(tile->modifyButton(), nullptr);
    EXPECT_EQ(tile->cancelButton(), nullptr);
}

} // namespace

namespace {

// Builds a role document named "Vendeur" for company "e1", the same company the permission service
// is started with below.
docdb::Map vendeur(docdb::Array permissions)
{
    return { { "nom", "Vendeur" }, { "permissions", std::move(permissions) },
        { "entreprise", docdb::Map { { "id", "e1" } } } };
}

TEST_F(Page, RenewalAndDeletionFollowTheRoleWhileShown)
{
    // The services sign in under this account, so the page reads its role from the "r1" document
    // put below.
    side.services.signInAs(QStringLiteral("224620000001@korvana.local"));
    side.signInAs(QStringLiteral("Vendeur"));
    side.seed("a1", abonnement(membre("Awa", "Bah"), now().addSecs(-3600), now().addDays(27)));
    side.services.put("roles", "r1", vendeur({ QStringLiteral("controleAcces") }));
    open();
    ASSERT_TRUE(listed(1));
    // With only "controleAcces", a row offers nothing but the attendance action.
    EXPECT_EQ(actionLabels(rows(), documentRows(rows()).first()), QStringList { "Présences" });

    // Starts the permission service for company "e1"; after this, a change to the role document
    // must reach rows that are already shown.
    testsupport::waitFor(RolePermissionService::instance().initialize(std::nullopt, QStringLiteral("e1")));
    side.services.put("roles", "r1", vendeur({ QStringLiteral("ajouterModifierAbonnement") }));
    // The new right shows up on the open row with no reopening, as three actions.
    ASSERT_TRUE(side.waitReal([&] { return actionLabels(rows(), documentRows(rows()).first()).size() == 3; }));
    EXPECT_EQ(
        actionLabels(rows(), documentRows(rows()).first()), (QStringList { "Présences", "Modifier", "Supprimer" }));

    side.resize(450);
    ASSERT_TRUE(listed(1));
    const auto tile = [&] { return qobject_cast<AbonnementListTile*>(page->cardList()->tiles().first()); };
    EXPECT_NE(tile()->modifyButton(), nullptr);
    side.services.put("roles", "r1", vendeur({ QStringLiteral("controleAcces") }));
    // Taking the right back removes the card's modify button while it is shown, and its cancel
    // button goes too.
    ASSERT_TRUE(side.waitReal([&] { return tile()->modifyButton() == nullptr; }));
    EXPECT_EQ(tile()->cancelButton(), nullptr);
}

} // namespace
