/*
 * Drives the desk session inside the App: each step clicks or types as a user would through QTest,
 * then polls with until() until the page reaches an expected state, and records the outcome with
 * probe::mark. runSession chains the steps with &&, so the first failed step skips every later
 * one. The Probe singleton holds the hub, the sign-in page and the flags set by the paint watcher
 * and the wrapped services, which the conditions read. heapState sums up SQLite's and malloc's
 * memory for the session's first and last marks.
 */
#include "desk_steps.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <malloc.h>
#include <sqlite3.h>

#include <qcoro/qcorotimer.h>

#include "models/abonnement.h"
#include "probe_marks.h"
#include "screens/abonnement_page.h"
#include "screens/membre_page.h"
#include "screens/sport/presence_page.h"
#include "screens/sport/sport_finance_dashboard_page.h"
#include "screens/sport/sport_hub_page.h"
#include "widgets/form_fields.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/abonnement_desktop_table.h"
#include "widgets/sport/membre_desktop_table.h"
#include "widgets/sport/sport_filter_bar.h"
#include "widgets/sport/sport_sidebar.h"

namespace desk {

namespace {

// Conditions are checked every 2 ms, so a state is seen within about 2 ms of being reached.
constexpr auto kPoll = std::chrono::milliseconds(2);
// 15 × 60 × 10⁹ ns is fifteen minutes; the LL keeps the product out of int overflow.
constexpr qint64 kLongestWaitNs = 15LL * 60 * 1000000000;
const QString kMember = QStringLiteral("prenom1234");

// The model must hold the page's current key, so a list still showing an earlier query does not
// count. It must also have asked for at least one page, so an empty model before its first request
// does not count either.
bool listIn(PaginatedListView* view, const QString& key)
{
    const PaginatedListModel* model = view ? view->model() : nullptr;
    return model && model->key() == key && !model->loading() && model->pagesAsked() > 0;
}

// A user's click on the sidebar entry of that section.
bool openSection(SportHubPage* hub, const QString& title)
{
    // Tiles are matched by accessible name, not by position in the sidebar.
    for (QAbstractButton* tile : hub->sidebar()->tiles()) {
        if (tile->accessibleName() == title) {
            QTest::mouseClick(tile, Qt::LeftButton);
            return true;
        }
    }
    probe::mark("probe-error", "no_tile_" + title.toUtf8());
    return false;
}

// A user's typing: one key every 120 ms, the event loop running in between. Answers
// "key_<a>ms_late_<b>ms": the longest a key's own handling held the event loop, and the most the
// next key came late because the loop was busy (what the page does after each key included).
QCoro::Task<QByteArray> type(QLineEdit* edit, QString text)
{
    constexpr auto kPause = std::chrono::milliseconds(120);
    QTest::mouseClick(edit, Qt::LeftButton);
    qint64 longestKeyNs = 0;
    qint64 latestNs = 0;
    for (const QChar key : text) {
        // The span from start to handled covers only the synchronous handling of keyClick.
        const qint64 start = probe::monotonicNs();
        QTest::keyClick(edit, key.toLatin1());
        const qint64 handled = probe::monotonicNs();
        longestKeyNs = std::max(longestKeyNs, handled - start);
        co_await QCoro::sleepFor(kPause);
        // Any wake-up past the 120 ms pause counts as lateness. A wake-up 135 ms after the key was
        // handled gives 15 ms.
        latestNs = std::max(latestNs, probe::monotonicNs() - handled - qint64(kPause.count()) * 1000000);
    }
    const auto ms = [](qint64 ns) { return QByteArray::number(double(ns) / 1e6, 'f', 1); };
    co_return "key_" + ms(longestKeyNs) + "ms_late_" + ms(latestNs) + "ms";
}

void erase(QLineEdit* edit)
{
    // Selecting all first lets a single Backspace clear the whole field.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
}

} // namespace

QByteArray listState(PaginatedListView* view)
{
    if (!view)
        return "no_list";
    // Spaces become underscores so the detail stays one field of the marks line. The bench's
    // listFailed checks for the "error" prefix.
    if (const std::optional<QString>& error = view->model()->error())
        return "error:" + error->toUtf8().replace(' ', '_');
    // Otherwise the answer is the shown row count, such as "25_rows".
    return QByteArray::number(view->model()->shownCount()) + "_rows";
}

namespace {

// A member's first name as the search terms hold it (first name, name, telephone): "p" matches
// every subscription of the store, "prenom1" more than half, "prenom1234" eleven members' ones.
// Each is answered before the next keys.
QCoro::Task<bool> searchSubscriptions(AbonnementPage* page)
{
    QLineEdit* edit = page->filterBar()->searchField()->lineEdit();
    // The strokes add up, so the field holds "p", then "prenom1", then "prenom1234", and each term
    // is waited for in turn.
    const QStringList strokes { QStringLiteral("p"), QStringLiteral("renom1"), QStringLiteral("234") };
    QString typed;
    for (const QString& keys : strokes) {
        typed += keys;
        co_await type(edit, keys);
        // A copy is taken because the condition must compare against this step's term, not the
        // growing one.
        const QString expected = typed;
        const Condition listed = [page, expected] {
            return page->searchTerm() == expected && page->table() && listIn(page->table()->view(), page->listKey());
        };
        if (!co_await until(listed, "subscriptions_search"))
            co_return false;
        probe::mark("subscriptions-search-" + typed.toUtf8() + "-page", listState(page->table()->view()));
        // The page's rows come first (listed), then its figures (loading ends); each gets its own
        // mark.
        const Condition counted = [page, listed] { return listed() && !page->loading(); };
        if (!co_await until(counted, "subscriptions_search_figures"))
            co_return false;
        probe::mark("subscriptions-search-" + typed.toUtf8() + "-figures");
    }
    erase(edit);
    // The search is cleared only when the term is gone and the full list and figures are in again.
    const Condition cleared = [page] { return !page->searchTerm() && subscriptionsIn(page); };
    co_return co_await until(cleared, "subscriptions_cleared");
}

QCoro::Task<bool> filterRunning(SportHubPage* hub, AbonnementPage* page)
{
    hub->_focusAbonnements(Abonnement::kActif); // what the key figure "actifs" does when tapped
    const Condition running = [page] { return page->statut() == Abonnement::kActif && subscriptionsIn(page); };
    if (!co_await until(running, "status_filter"))
        co_return false;
    probe::mark("subscriptions-running", listState(page->table()->view()));
    // The status filter is set back to all, so later steps find the full list.
    page->applyStatusFilter(Abonnement::kTout);
    const Condition all = [page] { return page->statut() == Abonnement::kTout && subscriptionsIn(page); };
    co_return co_await until(all, "status_all");
}

QCoro::Task<bool> members(SportHubPage* hub)
{
    if (!openSection(hub, QStringLiteral("Membres")))
        co_return false;
    // If the page at tab 1 is not a MembrePage, page is null and the wait below times out.
    auto* page = qobject_cast<MembrePage*>(hub->tabs()->widget(1));
    const Condition listed = [page] {
        return page && page->isVisible() && page->table() && listIn(page->table()->view(), page->listKey());
    };
    if (!co_await until(listed, "members"))
        co_return false;
    probe::mark("members", listState(page->table()->view()));
    // The typing figures go into the search mark's detail after the row count.
    const QByteArray keys = co_await type(page->searchField()->lineEdit(), kMember);
    const Condition found = [page, listed] { return page->searchText() == kMember && listed(); };
    if (!co_await until(found, "members_search"))
        co_return false;
    probe::mark("members-search-" + kMember.toUtf8(), listState(page->table()->view()) + "_" + keys);
    co_return true;
}

// Opens a section of the hub from the sidebar; its page once shown and answered (ready), or null.
template<class Page>
QCoro::Task<Page*> openPage(
    SportHubPage* hub, QString title, int section, std::function<bool(Page*)> ready, QByteArray name)
{
    if (!openSection(hub, title))
        co_return nullptr;
    probe::mark(name + "-opened");
    const Condition shown = [hub, section, ready] {
        // The page is looked up on every poll, because it may not exist until the section is first
        // opened.
        auto* page = qobject_cast<Page*>(hub->sectionPage(section));
        return page && page->isVisible() && ready(page);
    };
    if (!co_await until(shown, name))
        co_return nullptr;
    // Looked up again because the condition keeps no result.
    co_return qobject_cast<Page*>(hub->sectionPage(section));
}

QCoro::Task<bool> attendance(SportHubPage* hub)
{
    const std::function<bool(PresencePage*)> listed = [](PresencePage* page) { return !page->showsProgress(); };
    PresencePage* page = co_await openPage(hub, QStringLiteral("Présences"), 6, listed, "attendance");
    if (!page)
        co_return false;
    probe::mark("attendance", QByteArray::number(page->rows().size()) + "_rows");
    // No wait for the search result: the row count is read once the last key's 120 ms pause is
    // over.
    const QByteArray keys = co_await type(page->searchField(), kMember);
    probe::mark("attendance-search-" + kMember.toUtf8(), QByteArray::number(page->rows().size()) + "_rows_" + keys);
    co_return true;
}

QCoro::Task<bool> finances(SportHubPage* hub)
{
    const std::function<bool(SportFinanceDashboardPage*)> drawn
        = [](SportFinanceDashboardPage* page) { return !page->enAttente(); };
    SportFinanceDashboardPage* page = co_await openPage(hub, QStringLiteral("Finances"), 3, drawn, "finances");
    if (!page)
        co_return false;
    probe::mark("finances", page->dernierRapport() ? "report" : "no_report");
    co_return true;
}

QCoro::Task<bool> backToSubscriptions(SportHubPage* hub, AbonnementPage* page)
{
    if (!openSection(hub, QStringLiteral("Abonnements")))
        co_return false;
    const Condition back = [page] { return page->isVisible() && subscriptionsIn(page); };
    if (!co_await until(back, "back"))
        co_return false;
    probe::mark("subscriptions-again", listState(page->table()->view()));
    co_return true;
}

} // namespace

Probe& Probe::instance()
{
    // A function-local static, built on first use; the paint watcher, the service wrappers and
    // these steps all share it.
    static Probe probe;
    return probe;
}

bool Probe::hubDataIn() const
{
    AbonnementPage* page = hub ? hub->abonnementPage() : nullptr;
    // The hub counts as ready only with both its key figures and its subscriptions table answered.
    return figuresIn && page && subscriptionsIn(page);
}

bool subscriptionsIn(AbonnementPage* page)
{
    // This needs the table's list for the current key and the page's figures loaded, not just one
    // of them.
    return page->table() && listIn(page->table()->view(), page->listKey()) && !page->loading();
}

QCoro::Task<bool> until(Condition condition, QByteArray what)
{
    const qint64 start = probe::monotonicNs();
    // The condition is tested before any sleep, so one that already holds returns at once.
    while (!condition()) {
        if (probe::monotonicNs() - start > kLongestWaitNs) {
            // A timeout leaves a "timeout_<what>" probe-error mark, which problems() then reports.
            probe::mark("probe-error", "timeout_" + what);
            co_return false;
        }
        co_await QCoro::sleepFor(kPoll);
    }
    co_return true;
}

QCoro::Task<bool> runSession()
{
    // The hub comes from the paint watcher; drive only calls this after hubShown is set, so it is
    // already there.
    QPointer<SportHubPage> hub = Probe::instance().hub;
    QPointer<AbonnementPage> page = hub->abonnementPage();
    // Any value but "0", including no variable at all, keeps the finance page.
    const bool withFinances = qgetenv("KORVANA_PROBE_FINANCES") != "0";
    bool ok = co_await searchSubscriptions(page) && co_await filterRunning(hub, page) && co_await members(hub)
        && co_await attendance(hub) && (!withFinances || co_await finances(hub))
        && co_await backToSubscriptions(hub, page);
    // Even after every step has passed, the session ends only once the hub's attachment has
    // finished.
    const Condition attached = [] { return Probe::instance().attachmentDone; };
    ok = ok && co_await until(attached, "attachment");
    co_return ok;
}

QByteArray heapState()
{
    const auto mb = [](qint64 bytes) { return QByteArray::number(double(bytes) / (1024 * 1024), 'f', 1); };
    const auto status = [&mb](int op) {
        sqlite3_int64 now = 0;
        sqlite3_int64 highest = 0;
        // The reset flag 0 keeps SQLite's highest value running across calls, so the session-done
        // mark shows the highest value since start.
        sqlite3_status64(op, &now, &highest, 0);
        return mb(now) + "_" + mb(highest);
    };
    // uordblks plus hblkhd counts heap blocks in use, both in the arena and mapped on their own;
    // fordblks is the arena's free space, and arena is its size.
    const struct mallinfo2 heap = mallinfo2();
    // Without a page cache buffer of its own, SQLite takes every cached page from malloc as
    // "overflow".
    return "sqlite_" + status(SQLITE_STATUS_MEMORY_USED) + "_pagecache_" + status(SQLITE_STATUS_PAGECACHE_OVERFLOW)
        + "_malloc_inuse_" + mb(qint64(heap.uordblks + heap.hblkhd)) + "_free_" + mb(qint64(heap.fordblks)) + "_arenas_"
        + mb(qint64(heap.arena));
}

} // namespace desk
