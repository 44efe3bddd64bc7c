/*
 * Shows the subscriptions (abonnements) as cards at mobile widths and as a table otherwise, with a
 * filter bar, a loading line and a row of statistics cards. Every filter change, whether search,
 * period, payment or status, ends in restart(), which draws a new list key, shows the loading
 * line, hands the new key and query to whichever list widget is present and reloads the
 * statistics. Statistics requests are numbered, and only the answer to the latest one is shown; it
 * also hides the loading line. A role listener rebuilds the tiles and the figures, and the
 * programmes are read once at construction and announced through programmesChanged.
 */
#include "screens/abonnement_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "models/user_action.h"
#include "screens/presence.h"
#include "theme.h"
#include "utils/deferred_call.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/bottom_sheet.h"
#include "widgets/floating_add_button.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/abonnement_desktop_table.h"
#include "widgets/sport/abonnement_list_tile.h"
#include "widgets/sport/sport_filter_bar.h"
#include "widgets/sport/sport_stat_cards.h"

namespace {

// A fresh random key on each restart; rebuildList passes it with the query to the card model or
// the table, and listKeyChanged publishes it.
QString newListKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Shared by every page and empty until setStatsLoader fills it; a page reads it only in its
// constructor, so a later change does not reach pages already open.
AbonnementPage::StatsLoader& statsLoaderSlot()
{
    static AbonnementPage::StatsLoader loader;
    return loader;
}

// Parameter order is periode, search, moyenPaiement, statut; listQuery passes the same filters in
// a different order.
QCoro::Task<QList<SportStatCarte>> loadStats(
    std::optional<Periode> periode, QString search, QString moyenPaiement, QString statut)
{
    co_return co_await SportStatsService::load(periode, search, moyenPaiement, statut);
}

// "Tout" means no filter.
std::optional<QString> effective(const std::optional<QString>& value)
{
    // Both an absent value and one equal to Abonnement::kTout give nullopt; any other value passes
    // through unchanged.
    if (!value || *value == Abonnement::kTout)
        return std::nullopt;
    return value;
}
} // namespace

void AbonnementPage::setStatsLoader(StatsLoader loader)
{
    statsLoaderSlot() = std::move(loader);
}

// m_statsLoader takes the injected loader when one is set and loadStats otherwise.
AbonnementPage::AbonnementPage(QWidget* parent) :
    QWidget(parent),
    m_listKey(newListKey()),
    m_statsLoader(statsLoaderSlot() ? statsLoaderSlot() : StatsLoader(loadStats)),
    m_addButton(new FloatingAddButton(QStringLiteral("Nouvel abonnement"), UserAction::ajouterModifierAbonnement, this))
{
    setObjectName(QStringLiteral("abonnementPage"));
    buildLayout();
    m_addButton->setObjectName(QStringLiteral("addAbonnementButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { showAddAbonnementWidget(); });
    // The cards' "Modifier" and "Annuler" and the figures follow the role while the page is open
    // (the role editor, a live role), as the add button does.
    QPointer<AbonnementPage> self(this);
    // The handle is removed in the destructor; the QPointer check makes a call that reaches an
    // already destroyed page do nothing.
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (!self)
            return;
        if (self->m_cardList)
            self->m_cardList->rebuildTiles();
        self->showStats();
    });
    // Placed only after buildLayout, and placed again by each rebuildList once the list widget has
    // been swapped.
    m_addButton->place();

    try {
        listenUserUpdate();
    } catch (const std::exception&) {
        // Nobody signed in (a page shown alone): there is no user document to follow.
    }
    // None of these three coroutines is awaited; each applies its result later and checks through
    // a QPointer that the page still exists. rebuildList relies on m_listArea from buildLayout.
    getProgrammes();
    rebuildList();
    fetchStats();
}

AbonnementPage::~AbonnementPage()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

QAbstractButton* AbonnementPage::addButton() const
{
    return m_addButton;
}

void AbonnementPage::resizeEvent(QResizeEvent* event)
{
    // m_cardList is set only while cards are shown. For example, a table on screen (false) while
    // isMobile is true means the width crossed into mobile, so the list is rebuilt.
    QWidget::resizeEvent(event);
    // Crossing the mobile width swaps the cards and the table.
    if (bool(m_cardList) != isMobile(this))
        rebuildList();
}

void AbonnementPage::refreshList()
{
    restart();
}

void AbonnementPage::restart()
{
    // The key changes before rebuildList so that the widget receives the new one. The loading line
    // stays visible until fetchStats applies the answer to the latest request.
    m_listKey = newListKey();
    m_loading = true;
    m_progress->setVisible(true);
    rebuildList();
    Q_EMIT listKeyChanged(m_listKey);
    fetchStats();
}

void AbonnementPage::applyStatusFilter(const QString& statut)
{
    // The bar is updated as well, so its status choice matches a filter set from outside it.
    m_statut = statut;
    m_filterBar->setStatut(m_statut);
    restart();
}

void AbonnementPage::onSearchChanged(const QString& text)
{
    // Each keystroke drops the pending call, so the filter is applied only after a pause of
    // kSearchPause. For example, "  Dupont " becomes "dupont", and text of spaces alone becomes no
    // search.
    m_searchTimer.reset();
    m_searchTimer = engine::Clock::instance().callAfter(kSearchPause, [this, text] {
        const QString terme = text.trimmed().toLower();
        m_search = terme.isEmpty() ? std::nullopt : std::optional(terme);
        restart();
    });
}

void AbonnementPage::clearSearch()
{
    m_filterBar->searchField()->lineEdit()->clear();
    // Clearing goes through the same pause before the list restarts.
    onSearchChanged(QString());
}

std::optional<QString> AbonnementPage::effectiveStatut() const
{
    return effective(m_statut);
}

std::optional<QString> AbonnementPage::effectivePaiement() const
{
    return effective(m_paiement);
}

docdb::Query AbonnementPage::listQuery() const
{
    // Absent filters are passed as empty strings, in the order periode, paiement, statut, search.
    return Abonnement::paginate(m_periode, effectivePaiement().value_or(QString()),
        effectiveStatut().value_or(QString()), m_search.value_or(QString()));
}

void AbonnementPage::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    SportFilterBar::Handlers handlers;
    handlers.onSearch = [this](const QString& text) { onSearchChanged(text); };
    handlers.onClear = [this] { clearSearch(); };
    // A cleared range sets no period.
    handlers.onPeriode = [this](const std::optional<DateRange>& range) {
        m_periode = range ? std::optional(Periode { range->start, range->end }) : std::nullopt;
        restart();
    };
    handlers.onPaiement = [this](const QString& paiement) {
        m_paiement = paiement;
        restart();
    };
    handlers.onStatut = [this](const QString& statut) {
        m_statut = statut;
        m_filterBar->setStatut(m_statut);
        restart();
    };
    m_filterBar = new SportFilterBar(handlers, m_statut, this);
    layout->addWidget(m_filterBar);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("loadingLine"));
    // A 0–0 range makes QProgressBar an indeterminate busy indicator; with its height of 3 it
    // shows as a thin line.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    layout->addWidget(m_progress);

    m_statsRow = new QWidget(this);
    m_statsRow->setObjectName(QStringLiteral("statsRow"));
    auto* statsLayout = new QVBoxLayout(m_statsRow);
    statsLayout->setContentsMargins(0, 0, 0, 0);
    // The row stays hidden until showStats has cards to put in it.
    m_statsRow->hide();
    layout->addWidget(m_statsRow);

    m_listArea = new QVBoxLayout;
    m_listArea->setContentsMargins(0, 0, 0, 0);
    // Stretch factor 1 gives the list all the height the bar, the line and the statistics leave
    // free.
    layout->addLayout(m_listArea, 1);
}

void AbonnementPage::rebuildList()
{
    // Only one of m_cardList and m_table exists at a time. An existing widget is kept and only
    // receives the new key and query.
    if (isMobile(this)) {
        if (m_table) {
            delete m_table;
            m_table = nullptr;
        }
        if (!m_cardList) {
            PaginatedListModel::Options options;
            options.pageSize = kCardsPageSize;
            options.shown = [this](const docdb::DocumentSnapshot& doc) {
                // Documents whose data does not overlap the selected period are not shown; with no
                // period, every document is shown.
                return !m_periode || Abonnement::chevauchePeriode(doc.data(), *m_periode);
            };
            options.check
                = [](const docdb::DocumentSnapshot& doc) { (void)Abonnement::fromJson(doc.id(), doc.data()); };
            m_cardList = new PaginatedListView(
                new PaginatedListModel(options),
                [this](const docdb::DocumentSnapshot& doc, QWidget* parent) { return createTile(doc, parent); },
                QStringLiteral("Aucun abonnement"), this);
            m_listArea->addWidget(m_cardList);
        }
        m_cardList->model()->setQuery(m_listKey, listQuery());
    } else {
        if (m_cardList) {
            delete m_cardList;
            m_cardList = nullptr;
        }
        if (!m_table) {
            AbonnementDesktopTable::Handlers handlers;
            handlers.presences = [this](const Abonnement& a) { showPresence(a.membre); };
            handlers.modify = [this](const Abonnement& a) { updateAbonnement(a); };
            handlers.remove = [this](const Abonnement& a) { confirmDeleteAbonnement(a); };
            m_table = new AbonnementDesktopTable(handlers, this);
            m_listArea->addWidget(m_table);
        }
        m_table->setList(m_listKey, listQuery(), m_periode);
    }
    m_addButton->place();
}

QWidget* AbonnementPage::createTile(const docdb::DocumentSnapshot& document, QWidget* parent)
{
    const Abonnement abonnement = Abonnement::fromJson(document.id(), document.data());
    // The handlers run after the tap: they may replace the list and this tile with it.
    const auto later = [this](std::function<void(AbonnementPage*)> run) { return deferredTo(this, std::move(run)); };
    // The permission is read once per tile; the role listener's rebuildTiles makes new tiles that
    // read it again. Modifying also needs a valid abonnement, and deleting needs one that
    // canDelete.
    const bool peutVendre = MakeForm::currentUserCan(UserAction::ajouterModifierAbonnement);
    return new AbonnementListTile(abonnement,
        later([membre = abonnement.membre](AbonnementPage* page) { page->showPresence(membre); }),
        later([abonnement](AbonnementPage* page) { page->updateAbonnement(abonnement); }),
        later([abonnement](AbonnementPage* page) { page->confirmDeleteAbonnement(abonnement); }),
        abonnement.isValid() && peutVendre, abonnement.canDelete() && peutVendre, parent);
}

QCoro::Task<> AbonnementPage::fetchStats()
{
    // For example, restarts that start requests 3 and 4: when 3 answers after 4, m_statsRequests
    // is 4, so 3 is dropped. The loader is copied so that the call does not depend on the page
    // during the await.
    const int request = ++m_statsRequests;
    QPointer<AbonnementPage> self(this);
    const StatsLoader loader = m_statsLoader;
    QList<SportStatCarte> cartes;
    try {
        cartes = co_await loader(m_periode, m_search.value_or(QString()), effectivePaiement().value_or(QString()),
            effectiveStatut().value_or(QString()));
    } catch (const std::exception&) {
        // The statistics never fail; a replaced call that does leaves the line to the next answer.
        co_return;
    }
    // The page may have been destroyed while the await was pending, so everything after it goes
    // through self.
    if (!self || self->m_statsRequests != request)
        co_return;
    self->m_stats = cartes;
    self->m_loading = false;
    self->m_progress->setVisible(false);
    self->showStats();
}

void AbonnementPage::showStats()
{
    auto* layout = m_statsRow->layout();
    // Empties the row, deleting each widget and its layout item, before adding new cards.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool voirChiffres = MakeForm::currentUserCan(UserAction::consulterLesRapports);
    // The row is hidden both before the first answer and when nothing is left to show under the
    // current permission to view the reports.
    if (!m_stats || SportStatCards::shown(*m_stats, voirChiffres).isEmpty()) {
        m_statsRow->hide();
        return;
    }
    layout->addWidget(new SportStatCards(*m_stats, voirChiffres, m_statsRow));
    m_statsRow->show();
}

BottomSheet* AbonnementPage::showPresence(const Membre& membre)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("presenceSheet"));
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(BottomSheet::dragHandle(content));
    auto* scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("presenceBody"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #presenceBody { background: white; }"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 8, 20, 20);
    auto* title = new QLabel(QStringLiteral("Presnce de ") + membre.getFullName().toUpper(), body);
    title->setObjectName(QStringLiteral("presenceTitle"));
    // Plain text, so a name containing markup characters is shown as typed.
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);
    layout->addWidget(new PresenceCalendar(membre, body));
    layout->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll);

    BottomSheet::Options options;
    options.maxHeightRatio = 0.9;
    // The calendar grows once its month is read; a sheet sized to its first look would cut it.
    options.fullHeight = true;
    return BottomSheet::open(content, options);
}

QCoro::Task<> AbonnementPage::getProgrammes()
{
    QPointer<AbonnementPage> self(this);
    QList<Programme> read;
    try {
        // Reads every programme document; one failure in parsing leaves the previous list in
        // place.
        const docdb::QuerySnapshot snapshot = co_await Programme::get().get();
        for (const docdb::DocumentSnapshot& doc : snapshot.docs())
            read.append(Programme::fromJson(doc.id(), doc.data()));
    } catch (const std::exception&) {
        // The list stays as it was (a document of the wrong shape fails the whole read); a sale
        // then reads its programme by id.
        co_return;
    }
    if (!self)
        co_return;
    // The list is replaced as a whole, then programmesChanged tells any listener to read it again.
    self->programmes = read;
    Q_EMIT self->programmesChanged();
}
