/*
 * Builds and runs the hub screen. The constructor lays out an empty sidebar slot, a right column
 * and a stacked content whose first child holds the key figures over the three tab pages. It then
 * starts the figures request and the permission setup. redraw rebuilds the sidebar and header
 * whenever the section, the width class or the roles change, and picks the content child; the
 * pages of sections 3 to 6 replace placeholders when first opened. The figures request and the
 * once-per-run attachment are coroutines that check the hub through QPointer after each wait, and
 * they can be swapped through process-wide static hooks.
 */
#include "screens/sport/sport_hub_page.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "models/async_tools.h"
#include "models/boutique.h"
#include "models/utilisateur.h"
#include "screens/abonnement_page.h"
#include "screens/membre_page.h"
#include "screens/profil_page.h"
#include "screens/programme_page.h"
#include "screens/sport/hub_user.h"
#include "screens/sport/presence_page.h"
#include "screens/sport/sport_finance_dashboard_page.h"
#include "screens/utilisateur_page.h"
#include "utils/helpers.h"
#include "widgets/sport/sport_sidebar.h"

namespace {

// Function-local statics shared by every hub; an empty function makes fetchAccueil or the
// attachment fall back to the service.
SportHubPage::AccueilLoader& accueilLoader()
{
    static SportHubPage::AccueilLoader loader;
    return loader;
}

SportHubPage::Migration& migration()
{
    static SportHubPage::Migration m;
    return m;
}

// Started at most once per run, whoever signs in afterwards.
bool s_syncSportEntrepriseFait = false;

// The user's shop, completed with the user's enterprise when the shop's copy names none.
Boutique boutiqueDe(const Utilisateur& user)
{
    docdb::Map copie = user.boutique;
    const docdb::Value* entreprise = copie.find(QStringLiteral("entreprise"));
    if ((!entreprise || entreprise->isNull()) && user.entreprise)
        copie.insert(QStringLiteral("entreprise"), *user.entreprise);
    std::optional<QString> id;
    // The id goes to fromJson apart from the map, as text; with no id key it stays empty.
    if (const docdb::Value* value = copie.find(QStringLiteral("id")))
        id = idAsText(*value);
    return Boutique::fromJson(id, copie);
}

} // namespace

// Indexed by section number. The index also picks the content child: sections 0 to 2 share child
// 0, and section n from 3 up is child n - 2.
const std::array<SportHubPage::Section, 7>& SportHubPage::sections()
{
    static const std::array<Section, 7> table { {
        { QStringLiteral("Abonnements"), QStringLiteral("Contrats, renouvellements et encaissements") },
        { QStringLiteral("Membres"), QStringLiteral("Fiches, cartes d'accès et coordonnées") },
        { QStringLiteral("Tarifs"), QStringLiteral("Formules, durées et frais d'inscription") },
        { QStringLiteral("Finances"), QStringLiteral("Chiffre d'affaires, encaissements et objectifs") },
        { QStringLiteral("Utilisateurs"), QStringLiteral("Comptes, rôles et accès à la salle") },
        { QStringLiteral("Mon compte"), QStringLiteral("Profil et paramètres personnels") },
        { QStringLiteral("Présences"), QStringLiteral("Liste journalière des entrées et sorties") },
    } };
    return table;
}

void SportHubPage::setAccueilLoader(AccueilLoader loader)
{
    // fetchAccueil reads the hook at every request, so a replacement also reaches later requests
    // of hubs already built.
    accueilLoader() = std::move(loader);
}

void SportHubPage::setMigration(Migration m)
{
    migration() = std::move(m);
}

// Set by _syncSportEntrepriseSilencieux just before it starts the migration.
bool SportHubPage::syncSportEntrepriseFait()
{
    return s_syncSportEntrepriseFait;
}

void SportHubPage::resetSyncSportEntrepriseForTests()
{
    s_syncSportEntrepriseFait = false;
}

SportHubPage::SportHubPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SportHubPage"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    auto* right = new QWidget(this);
    m_main = new QVBoxLayout(right);
    m_main->setContentsMargins(20, 16, 20, 0);
    m_main->setSpacing(12);
    // The pages adapt to the window's width themselves: they must not keep the window from
    // narrowing below the width at which they were first laid out.
    right->setMinimumWidth(1);
    m_row->addWidget(right, 1);

    // Child 0: the key figures over the three tab pages; children 1 to 4 hold the pages of
    // sections 3 to 6 once they are opened.
    m_content = new QStackedWidget(right);
    auto* first = new QWidget(m_content);
    auto* column = new QVBoxLayout(first);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_kpiRow = _buildKpis();
    column->addWidget(m_kpiRow);
    m_tabs = new QStackedWidget(first);
    auto* abonnements = new AbonnementPage(m_tabs);
    // Kept as a QPointer so the deferred steps and the reload find the subscriptions page, or skip
    // it once it is deleted.
    m_abonnementState = abonnements;
    m_tabs->addWidget(abonnements);
    m_tabs->addWidget(new MembrePage(m_tabs));
    m_tabs->addWidget(new ProgrammePage(m_tabs));
    column->addWidget(m_tabs, 1);
    m_content->addWidget(first);
    // Placeholders keep children 1 to 4 at fixed indices, so createSectionPage can swap one
    // without shifting the others.
    for (int i = 0; i < 4; ++i)
        m_content->addWidget(new QWidget(m_content));
    m_main->addWidget(m_content, 1);
    connect(m_tabs, &QStackedWidget::currentChanged, this, &SportHubPage::onTabChanged);

    // Must follow _buildKpis: the request first calls showAccueil, which puts the cards just built
    // into their loading state.
    fetchAccueil();
    QPointer<SportHubPage> self(this);
    // The id is kept for the destructor; the callback checks the hub anyway.
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (self)
            self->_onRolesChanged();
    });
    // With no user, or an enterprise map without an id, initialize receives empty optionals.
    std::optional<docdb::Map> entreprise;
    std::optional<QString> entrepriseId;
    if (const std::optional<Utilisateur> user = hubUser()) {
        entreprise = user->entreprisePourPermissions();
        if (entreprise && entreprise->contains(QStringLiteral("id")))
            entrepriseId = idAsText(entreprise->value(QStringLiteral("id")));
    }
    asynctools::detach(RolePermissionService::instance().initialize(entreprise, entrepriseId));
    // First build of the sidebar and header; both are still null here.
    redraw();
}

SportHubPage::~SportHubPage()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

int SportHubPage::selectedTab() const
{
    return m_tabs->currentIndex();
}

AbonnementPage* SportHubPage::abonnementPage() const
{
    return m_abonnementState.data();
}

// Null outside 3 to 6 and for a page not yet opened.
QWidget* SportHubPage::sectionPage(int index) const
{
    if (index < 3 || index > 6)
        return nullptr;
    return m_pages[index - 3].data();
}

QString SportHubPage::_capitalize(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Only the first character changes: "lundi 14 décembre" becomes "Lundi 14 décembre".
    return text.left(1).toUpper() + text.mid(1);
}

QString SportHubPage::subtitle(const QDate& date, const QString& nom)
{
    // French day and month names, e.g. "lundi 14 décembre", before capitalizing.
    const QString jour = QLocale(QLocale::French, QLocale::France).toString(date, QStringLiteral("dddd d MMMM"));
    return _capitalize(jour) + QStringLiteral(" · ") + nom;
}

void SportHubPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The width class is settled before any pending redraw, so that redraw uses the current width.
    placeLayout();
    // What changed while another screen covered the hub.
    if (m_redrawPending)
        redraw();
    if (m_reloadPending) {
        m_reloadPending = false;
        asynctools::detach(reloadAfterAttachment());
    }
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    QPointer<SportHubPage> self(this);
    // The zero-delay timer starts the attachment after this event returns; m_firstFrameSeen limits
    // it to this hub's first show, the static flag to one run.
    QTimer::singleShot(0, this, [self] {
        if (self)
            asynctools::detach(self->_syncSportEntrepriseSilencieux());
    });
}

void SportHubPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLayout();
}

// The widths come from the window, which the sidebar does not narrow.
void SportHubPage::placeLayout()
{
    // E.g. a 1000 px window is wide but not extended, 1200 px both, 900 px neither.
    const int width = window() ? window()->width() : this->width();
    const bool wide = width >= kWideWidth;
    const bool extended = width >= kExtendedSidebarWidth;
    // The m_sidebar check forces the first call to redraw even when both classes match their
    // initial true values.
    if (wide == m_wide && extended == m_extended && m_sidebar)
        return;
    m_wide = wide;
    m_extended = extended;
    redraw();
}

// Rebuilds the sidebar and header from the current section, width and roles. The old widgets are
// taken out of their layouts, hidden so they stop painting, and deleted later, because the call
// can come from one of their own click handlers.
void SportHubPage::redraw()
{
    m_redrawPending = false;
    if (m_sidebar) {
        m_row->removeWidget(m_sidebar);
        m_sidebar->hide();
        m_sidebar->deleteLater();
    }
    QPointer<SportHubPage> self(this);
    m_sidebar = new SportSidebar(
        m_section,
        [self](int index) {
            if (self)
                self->_openSection(index);
        },
        m_extended, this);
    m_row->insertWidget(0, m_sidebar);
    m_sidebar->show();

    if (m_header) {
        m_main->removeWidget(m_header);
        m_header->hide();
        m_header->deleteLater();
    }
    m_header = _buildHeader();
    m_main->insertWidget(0, m_header);
    m_header->show();

    // Section 3 shows child 1, 4 child 2, 5 child 3, 6 child 4; 0 to 2 show child 0.
    m_content->setCurrentIndex(m_section >= 3 ? m_section - 2 : 0);
}

void SportHubPage::createSectionPage(int index)
{
    // Each page is built once and kept; a second opening returns here.
    if (index < 3 || index > 6 || m_pages[index - 3])
        return;
    QWidget* page = nullptr;
    switch (index) {
    case 3:
        page = new SportFinanceDashboardPage;
        break;
    case 4: {
        const std::optional<Utilisateur> user = hubUser();
        // Without a user, the accounts page gets a default Boutique.
        page = new UtilisateurPage(user ? boutiqueDe(*user) : Boutique());
        break;
    }
    case 5:
        page = new ProfilPage;
        break;
    default:
        page = new PresencePage;
        break;
    }
    const int child = index - 2;
    QWidget* empty = m_content->widget(child);
    m_content->removeWidget(empty);
    empty->deleteLater();
    // The page takes the placeholder's index, so child index - 2 keeps matching redraw's choice.
    m_content->insertWidget(child, page);
    m_pages[index - 3] = page;
}

void SportHubPage::_openSection(int index)
{
    if (index < 0 || index >= int(sections().size()))
        return;
    // The page exists before redraw selects its child.
    createSectionPage(index);
    m_section = index;
    redraw();
    // For sections 0 to 2, moving the tab after redraw makes onTabChanged see the same section and
    // return, so no second redraw follows.
    if (index <= 2 && m_tabs->currentIndex() != index)
        m_tabs->setCurrentIndex(index);
}

// A page change inside the tab view moves the section; ignored while section 3 to 6 shows.
void SportHubPage::onTabChanged(int tab)
{
    // Also ignored while hidden.
    if (!isVisible() || m_section > 2 || m_section == tab)
        return;
    m_section = tab;
    redraw();
}

void SportHubPage::afterNextFrame(std::function<void(AbonnementPage*)> step)
{
    QPointer<SportHubPage> self(this);
    // The step waits for a zero-delay timer, after the section switch is processed, and is dropped
    // if the hub or the subscriptions page is gone.
    QTimer::singleShot(0, this, [self, step] {
        if (self && self->m_abonnementState)
            step(self->m_abonnementState.data());
    });
}

void SportHubPage::_focusAbonnements(const QString& statut)
{
    _openSection(0);
    afterNextFrame([statut](AbonnementPage* page) { page->applyStatusFilter(statut); });
}

void SportHubPage::_openNfcSubscription()
{
    _openSection(0);
    afterNextFrame([](AbonnementPage* page) { asynctools::detach(page->showAddAbonnementWidget()); });
}

void SportHubPage::_reloadAccueil()
{
    fetchAccueil();
    redraw();
}

// Each call numbers its request and only the newest answer is kept: if requests 1 and 2 overlap
// and 1 answers last, 1 ≠ 2 and it is dropped. A failure yields an empty snapshot, which still
// replaces the figures held.
QCoro::Task<> SportHubPage::fetchAccueil()
{
    QPointer<SportHubPage> self(this);
    const int request = ++m_accueilRequests;
    m_accueilPending = true;
    showAccueil();
    const AccueilLoader loader = accueilLoader() ? accueilLoader() : AccueilLoader(&SportStatsService::accueil);
    SportAccueilSnapshot snapshot;
    try {
        snapshot = co_await loader();
    } catch (...) {
        snapshot = {}; // every figure "—"
    }
    // The hub may be destroyed during the wait, so members are reached only through self.
    if (!self || request != self->m_accueilRequests)
        co_return;
    self->m_accueil = snapshot;
    self->m_accueilPending = false;
    self->showAccueil();
}

// A covered hub is redrawn when it shows again.
void SportHubPage::_onRolesChanged()
{
    if (isVisible())
        redraw();
    else
        m_redrawPending = true;
}

// Runs at most once per run. A user without an enterprise leaves the flag unset, so a later hub
// can still start it. The flag is set before the wait, so a second hub cannot start another run
// meanwhile. Errors or no updated document end quietly; e.g. 0 members, 2 subscriptions and 0
// tariffs updated sum to 2 and trigger the reload.
QCoro::Task<> SportHubPage::_syncSportEntrepriseSilencieux()
{
    if (s_syncSportEntrepriseFait)
        co_return;
    const std::optional<Utilisateur> user = hubUser();
    if (!user || !user->entreprise || user->entreprise->empty())
        co_return;
    s_syncSportEntrepriseFait = true;
    QPointer<SportHubPage> self(this);
    const Migration run = migration() ? migration() : Migration(&SportMigrationService::migrateForCurrentEntreprise);
    const SportMigrationResult result = co_await run();
    if (!self || !result.erreurs.isEmpty())
        co_return;
    if (result.membresMisAJour + result.abonnementsMisAJour + result.tarifsMisAJour <= 0)
        co_return;
    // A covered hub reloads when it shows again.
    if (!self->isVisible()) {
        self->m_reloadPending = true;
        co_return;
    }
    co_await self->reloadAfterAttachment();
}

// The subscriptions list, then the programmes, then the figures and a redraw; the pointers are
// checked again because they can clear during the wait.
QCoro::Task<> SportHubPage::reloadAfterAttachment()
{
    QPointer<SportHubPage> self(this);
    if (m_abonnementState)
        m_abonnementState->refreshList();
    if (m_abonnementState)
        co_await m_abonnementState->getProgrammes();
    if (self)
        self->_reloadAccueil();
}
