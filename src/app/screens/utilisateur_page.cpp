/*
 * Builds the user-accounts screen: a toolbar with a view toggle and a roles button, a search
 * field, a list area, and a floating add button. redraw() is the one refresh path. It rereads the
 * rights, updates the toolbar, then rebuildList() picks a table, cards with a detail panel, or
 * cards alone from the width and the toggle, and points that list at the paginated query for the
 * current search. The selection lives in m_selected, and refreshDetails() pushes it to every live
 * UtilisateurDetail. Status, reset and delete actions call mayManage again before acting, and role
 * names follow RolePermissionService through a listener added in the constructor and removed in
 * the destructor.
 */
#include "screens/utilisateur_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "models/async_tools.h"
#include "models/user_action.h"
#include "navigator.h"
#include "platform/auth/password_rule.h"
#include "request/request.h"
#include "screens/auth/login_page.h"
#include "screens/role_permission_page.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "utils/sport_entreprise_scope.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/loading_indicator.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/users/reset_password_sheet.h"
#include "widgets/users/utilisateur_card.h"
#include "widgets/users/utilisateur_detail.h"
#include "widgets/users/utilisateur_table.h"
#include "widgets/users/utilisateur_texts.h"

namespace {

constexpr int kAddButtonSize = 56;
constexpr int kAddButtonMargin = 24;
// Trimmed searches shorter than this list everyone: "ab" gives no filter, "abc" filters.
constexpr int kMinimumSearch = 3;

// Runs after the click or tap that asked for it has been handled: the handler may rebuild the
// widget that was clicked.
std::function<void()> later(QPointer<UtilisateurPage> page, std::function<void(UtilisateurPage*)> run)
{
    return [page, run] {
        // The zero-delay timer lets the current click finish before run rebuilds the clicked
        // widget; with page as context the call is dropped if the page is destroyed first.
        QTimer::singleShot(0, page, [page, run] {
            if (page)
                run(page);
        });
    };
}

} // namespace

// The three built-in role names give the form roles before loadRoles has answered.
UtilisateurPage::UtilisateurPage(Boutique boutique, QWidget* parent) :
    QWidget(parent),
    m_boutique(std::move(boutique)),
    m_roleNames { utilisateurtexts::kCaissier, utilisateurtexts::kManager, utilisateurtexts::kAdministrateur }
{
    setObjectName(QStringLiteral("utilisateurPage"));
    readRights();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto* tools = new QHBoxLayout;
    auto* toggle = new QToolButton(this);
    toggle->setObjectName(QStringLiteral("viewToggle"));
    toggle->setAutoRaise(true);
    toggle->setIconSize(QSize(22, 22));
    toggle->setCursor(Qt::PointingHandCursor);
    // Flipping the flag changes nothing on mobile, where wantedMode stays cardsAlone and the
    // toggle is hidden.
    connect(toggle, &QToolButton::clicked, this, [this] {
        m_tableMode = !m_tableMode;
        redraw();
    });
    m_viewToggle = toggle;
    tools->addWidget(toggle);
    tools->addStretch();
    auto* roles = new QPushButton(QStringLiteral("Rôles"), this);
    roles->setObjectName(QStringLiteral("rolesButton"));
    roles->setFlat(true);
    roles->setCursor(Qt::PointingHandCursor);
    roles->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; padding: 6px 12px; }")
            .arg(QColor::fromRgba(theme::kPrimary).name()));
    connect(roles, &QPushButton::clicked, this, [this] { openRoles(); });
    m_rolesButton = roles;
    tools->addWidget(roles);
    layout->addLayout(tools);

    FormTextField::Options search;
    search.prefixIcon = icons::search(QColor(0x6b7280));
    search.onChanged = [this](const QString& text) { onSearchChanged(text); };
    m_searchField = MakeForm::textField(QStringLiteral("Nom ou téléphone"), QStringLiteral("terme"), search, this);
    layout->addWidget(m_searchField);

    m_listArea = new QHBoxLayout;
    m_listArea->setContentsMargins(0, 0, 0, 0);
    m_listArea->setSpacing(12);
    // Stretch 1 gives the list area all the spare height.
    layout->addLayout(m_listArea, 1);

    // The add button is left out of the layouts; placeAddButton floats it over the bottom right
    // corner.
    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addUtilisateurButton"));
    add->setIcon(icons::personAdd(Qt::white, 26));
    add->setIconSize(QSize(26, 26));
    add->setToolTip(QStringLiteral("Ajouter un utilisateur"));
    add->setCursor(Qt::PointingHandCursor);
    add->setFixedSize(kAddButtonSize, kAddButtonSize);
    // A radius of half the size, 28 px, turns the 56 px square into a circle.
    add->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: %2px; }")
                           .arg(QColor::fromRgba(theme::kPrimary).name())
                           .arg(kAddButtonSize / 2));
    connect(add, &QToolButton::clicked, this, [this] { showAddUtilisateurWidget(); });
    m_addButton = add;

    try {
        listenUserUpdate();
    } catch (const std::exception&) {
        // Nobody signed in (a page shown alone): there is no user document to follow.
    }
    QPointer<UtilisateurPage> self(this);
    // The listener holds a QPointer, so a call that reaches a destroyed page does nothing.
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (self)
            self->onRoles();
    });
    // The first list is drawn with the default role names; loadRoles later redraws through
    // onRoles.
    redraw();
    loadRoles();
}

UtilisateurPage::~UtilisateurPage()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

QCoro::Task<> UtilisateurPage::loadRoles()
{
    // Taken before the await: the page may be destroyed while the cache loads.
    QPointer<UtilisateurPage> self(this);
    const std::optional<docdb::Map> entreprise = SportEntrepriseScope::entreprisePourRoles();
    if (entreprise) {
        try {
            co_await RolePermissionService::instance().initialize(entreprise, idAsText(entreprise->value("id")));
        } catch (const std::exception&) {
            // The cache falls back on its copy; the names below are what it holds.
        }
    }
    // Runs with or without an enterprise, so the names are whatever the service currently holds.
    if (self)
        self->onRoles();
}

void UtilisateurPage::onRoles()
{
    m_roleNames = RolePermissionService::instance().getAssignableRoleNames();
    redraw();
}

void UtilisateurPage::readRights()
{
    m_canManage = MakeForm::currentUserCan(UserAction::gererLesUtilisateurs);
    m_canEditRoles = MakeForm::currentUserCan(UserAction::gererLesRoles);
    m_isRoot = currentUserIsRoot();
}

bool UtilisateurPage::currentUserIsRoot()
{
    try {
        return Utilisateur::auth().isRoot;
    } catch (const std::exception&) {
        return false; // nobody signed in
    }
}

bool UtilisateurPage::mayManage(const Utilisateur& utilisateur)
{
    // Reads the store on every call, unlike m_canManage. A manager who is not root, faced with a
    // root account, gets false.
    return MakeForm::currentUserCan(UserAction::gererLesUtilisateurs) && (!utilisateur.isRoot || currentUserIsRoot());
}

QString UtilisateurPage::listKey() const
{
    // Table mode with search "dupont" gives "table-dupont"; cards without a search give "cards-".
    return (wantedMode() == ListMode::table ? QStringLiteral("table-") : QStringLiteral("cards-"))
        + m_search.value_or(QString());
}

UtilisateurPage::ListMode UtilisateurPage::wantedMode() const
{
    // A mobile width overrides the toggle.
    if (isMobile(this))
        return ListMode::cardsAlone;
    return m_tableMode ? ListMode::table : ListMode::cardsWithDetail;
}

void UtilisateurPage::redraw()
{
    // Rights are reread on each redraw, so the buttons and rows follow a change of rights.
    readRights();
    const bool mobile = isMobile(this);
    m_viewToggle->setVisible(!mobile);
    m_viewToggle->setToolTip(m_tableMode ? QStringLiteral("Vue cartes") : QStringLiteral("Vue tableau"));
    m_viewToggle->setIcon(m_tableMode ? icons::grid(QColor(0x374151), 22) : icons::rows(QColor(0x374151), 22));
    m_rolesButton->setVisible(m_canEditRoles);
    m_addButton->setVisible(m_canManage);
    rebuildList();
    refreshDetails();
    placeAddButton();
}

void UtilisateurPage::rebuildList()
{
    const ListMode mode = wantedMode();
    // Widgets are destroyed and rebuilt only when the mode changes; otherwise only the query and
    // tiles are refreshed.
    if (m_mode != mode) {
        m_mode = mode;
        delete m_table;
        m_table = nullptr;
        delete m_cardList;
        m_cardList = nullptr;
        // Deleting the panel nulls its QPointer in m_details, which refreshDetails then prunes.
        delete m_detailPanel;
        m_detailPanel = nullptr;
        QPointer<UtilisateurPage> self(this);
        if (mode == ListMode::table) {
            UtilisateurTable::Handlers handlers;
            // The table has no side panel, so a tap selects and also opens the detail sheet.
            handlers.onTap = [self](const Utilisateur& u) {
                if (!self)
                    return;
                self->select(u);
                self->openUtilisateurModal();
            };
            handlers.onReset = [self](const Utilisateur& u) {
                if (self)
                    self->showResetPasswordDialog(u);
            };
            handlers.onEdit = [self](const Utilisateur& u) {
                if (self)
                    self->showAddUtilisateurWidget(u, true);
            };
            handlers.onDelete = [self](const Utilisateur& u) {
                if (self)
                    self->confirmDelete(u);
            };
            // Read at each paint: the rights as last read, not the store.
            handlers.mayManage
                = [self](const Utilisateur& u) { return self && self->m_canManage && (!u.isRoot || self->m_isRoot); };
            m_table = new UtilisateurTable(handlers, this);
            m_listArea->addWidget(m_table);
        } else {
            m_cardList = new PaginatedListView(
                new PaginatedListModel(PaginatedListModel::liveOptionsOf<Utilisateur>(UtilisateurTable::kPageSize)),
                [this](const docdb::DocumentSnapshot& doc, QWidget* parent) { return createCard(doc, parent); },
                QStringLiteral("Aucun utilisateur"), this);
            // Stretches 2 and 4 give the detail panel about two thirds of the row beside the
            // cards.
            m_listArea->addWidget(m_cardList, 2);
            if (mode == ListMode::cardsWithDetail) {
                m_detailPanel = createUserDetail(this);
                m_detailPanel->setAttribute(Qt::WA_StyledBackground);
                m_detailPanel->setStyleSheet(
                    QStringLiteral("#utilisateurDetail { background: white; border-radius: 12px; }"));
                m_listArea->addWidget(m_detailPanel, 4);
            }
        }
    }
    std::optional<docdb::Query> query;
    try {
        // paginate throws when there is no shop, enterprise or signed-in user. The widgets just
        // built then stay without a query.
        query = Utilisateur::paginate(m_boutique, m_search.value_or(QString()));
    } catch (const std::exception&) {
        return; // no shop, no enterprise, nobody signed in: nothing to list
    }
    const QString key = listKey();
    // The table always takes the key and query.
    if (m_table) {
        m_table->setList(key, *query);
        // The actions follow the rights as last read.
        m_table->view()->listView()->viewport()->update();
    } else if (m_cardList->model()->key() != key) {
        m_cardList->model()->setQuery(key, *query);
    } else {
        m_cardList->rebuildTiles();
    }
}

// Called by the card list for each document it shows.
QWidget* UtilisateurPage::createCard(const docdb::DocumentSnapshot& document, QWidget* parent)
{
    const Utilisateur utilisateur = Utilisateur::fromJson(document.id(), document.data());
    const bool selected = m_selected && m_selected->id == utilisateur.id;
    // Uses the cached rights; onDelete below checks the store again through mayManage.
    const bool manage = m_canManage && (!utilisateur.isRoot || m_isRoot);
    UtilisateurCard::Handlers handlers;
    QPointer<UtilisateurPage> self(this);
    // select rebuilds the tiles and so deletes the tapped card; later defers the work until the
    // tap has returned.
    handlers.onTap = later(self, [utilisateur](UtilisateurPage* page) {
        page->select(utilisateur);
        if (isMobile(page))
            page->openUtilisateurModal();
    });
    handlers.onEdit
        = later(self, [utilisateur](UtilisateurPage* page) { page->showAddUtilisateurWidget(utilisateur, true); });
    // Deletion from a card asks nothing. The removal task is detached, and its outcome is not
    // awaited here.
    handlers.onDelete = [utilisateur] {
        if (!mayManage(utilisateur))
            return MakeForm::refuse();
        asynctools::detach(utilisateur.remove());
    };
    return new UtilisateurCard(utilisateur, selected, manage, handlers, parent);
}

void UtilisateurPage::onSearchChanged(const QString& text)
{
    const QString trimmed = text.trimmed();
    // "  jo " trims to "jo", size 2 < 3, so m_search becomes nullopt and nothing is filtered.
    m_search = trimmed.size() < kMinimumSearch ? std::nullopt : std::optional(trimmed);
    // The selected user may be absent from the new results, so the selection is dropped.
    m_selected.reset();
    redraw();
}

void UtilisateurPage::select(const Utilisateur& utilisateur)
{
    m_selected = utilisateur;
    // Rebuilding tiles moves the highlight to the new selection.
    if (m_cardList)
        m_cardList->rebuildTiles();
    refreshDetails();
}

void UtilisateurPage::refreshDetails()
{
    // Drops details whose widgets are gone, such as a closed sheet or a swapped-out panel.
    m_details.removeAll(nullptr);
    // With nothing selected, manage is false and each detail is shown empty.
    const bool manage = m_selected && m_canManage && (!m_selected->isRoot || m_isRoot);
    for (const QPointer<UtilisateurDetail>& detail : m_details)
        detail->show(m_selected, manage);
}

UtilisateurDetail* UtilisateurPage::createUserDetail(QWidget* parent)
{
    QPointer<UtilisateurPage> self(this);
    UtilisateurDetail::Handlers handlers;
    handlers.onToggle = [self](const Utilisateur& u, bool status) {
        if (self)
            self->toggleStatus(u, status);
    };
    handlers.onReset = [self](const Utilisateur& u) {
        if (self)
            self->showResetPasswordDialog(u);
    };
    // Each detail, panel or sheet, is registered so later selections and status changes reach it.
    auto* detail = new UtilisateurDetail(handlers, parent);
    // Every shown detail follows the selection and its status.
    m_details.append(detail);
    return detail;
}

BottomSheet* UtilisateurPage::openUtilisateurModal()
{
    // A fresh detail is built each time; refreshDetails fills it with the current selection before
    // the sheet opens.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("utilisateurDetailSheet"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BottomSheet::dragHandle(content));
    layout->addWidget(createUserDetail(content), 1);
    refreshDetails();
    BottomSheet::Options options;
    options.maxHeightRatio = 2.0 / 3.0;
    options.fullHeight = true;
    return BottomSheet::open(content, options);
}

RolePermissionPage* UtilisateurPage::openRoles()
{
    Navigator* navigator = Navigator::global();
    // Rights are checked before the navigator, so a refusal is shown even without one.
    if (!MakeForm::currentUserCan(UserAction::gererLesRoles)) {
        MakeForm::refuse();
        return nullptr;
    }
    if (!navigator)
        return nullptr;
    auto* page = new RolePermissionPage;
    // The editor may have renamed or added roles: the form offers them once it is gone.
    connect(page, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { loadRoles(); }); });
    navigator->push(page);
    return page;
}

QCoro::Task<> UtilisateurPage::toggleStatus(Utilisateur utilisateur, std::optional<bool> status)
{
    // An empty status means the switch gave no value: nothing happens.
    if (!status)
        co_return;
    // The coroutine may outlive the page. Only the page calls are guarded, and the write and
    // request still go on.
    QPointer<UtilisateurPage> self(this);
    if (!mayManage(utilisateur)) {
        MakeForm::refuse();
        // Redrawing the details puts the switch back to the stored status.
        refreshDetails();
        co_return;
    }
    const bool active = *status;
    // Shared so the flag set by the dialog handler is still readable here after the dialog has
    // closed.
    auto confirmed = std::make_shared<bool>(false);
    // Named handlers: g++ 12 destroys a capturing lambda twice when it is a temporary of a
    // co_await expression.
    const MessageBox::Handler non = [](QDialog* dialog) { dialog->close(); };
    const MessageBox::Handler oui = [confirmed](QDialog* dialog) {
        *confirmed = true;
        dialog->close();
    };
    co_await MessageBox::confirm(active ? QStringLiteral("Êtes-vous sûr de vouloir l'activer ?")
                                        : QStringLiteral("Êtes-vous sûr de vouloir désactiver ce compte ?"),
        non, oui, active ? QStringLiteral("Activer le compte") : QStringLiteral("Désactiver le compte"));
    // Stays false on cancel or on a failed write; both paths below restore the switch.
    bool written = false;
    if (*confirmed) {
        try {
            const docdb::Map change { { QStringLiteral("status"), active } };
            co_await utilisateur.update(change);
            written = true;
        } catch (const std::exception&) {
            // Nothing was written: the switch goes back and nothing is sent.
        }
    }
    if (!written) {
        if (self)
            self->refreshDetails();
        co_return;
    }
    // The local copy takes the new status, so the details show it without a reload.
    utilisateur.status = active;
    if (self) {
        self->m_selected = utilisateur;
        self->refreshDetails();
    }

    // The functions API is told only after the document write succeeded.
    std::optional<ApiResponse> answer;
    {
        // The loading indicator lasts only for this block, until the request ends.
        LoadingScope loading;
        try {
            HttpClient functions = HttpClient::functionsApi();
            const nlohmann::json body { { "user", utilisateur.id.toStdString() }, { "status", active } };
            answer = co_await functions.post(QStringLiteral("user/logout"), body);
        } catch (const std::exception&) {
            // The document holds the new status; a failed request shows nothing.
        }
    }
    // An empty body or one that is not JSON shows nothing; any JSON body gets a notice.
    if (!answer || answer->statusCode != 200 || !answer->isJson)
        co_return;
    const nlohmann::json& data = answer->data;
    // find is only called on an object; otherwise message is end() and the default notice is
    // shown.
    const auto message = data.is_object() ? data.find("message") : data.end();
    if (data.is_object() && message != data.end() && !message->is_null()) {
        // A string message is shown as is; any other non-null value is dumped as JSON text, so 42
        // shows "42".
        MakeForm::successMessage(
            QString::fromStdString(message->is_string() ? message->get<std::string>() : message->dump()),
            QStringLiteral("Succès"));
        co_return;
    }
    MakeForm::successMessage(
        active ? QStringLiteral("Compte activé") : QStringLiteral("Compte désactivé"), QStringLiteral("Succès"));
}

BottomSheet* UtilisateurPage::showResetPasswordDialog(const Utilisateur& utilisateur)
{
    if (!mayManage(utilisateur)) {
        MakeForm::refuse();
        return nullptr;
    }
    QPointer<UtilisateurPage> self(this);
    // The sheet hands itself back on confirm, so resetPassword can read its fields and close it.
    auto* sheet = new ResetPasswordSheet([self, utilisateur](ResetPasswordSheet* s) {
        if (self)
            self->resetPassword(s, utilisateur);
    });
    BottomSheet::Options options;
    options.maxWidth = 560;
    return BottomSheet::open(sheet, options);
}

QCoro::Task<> UtilisateurPage::resetPassword(QPointer<ResetPasswordSheet> sheet, Utilisateur utilisateur)
{
    // Does nothing if the sheet was closed or its form fails validation.
    if (!sheet || !sheet->form()->saveAndValidate())
        co_return;
    // Both fields are compared after the same normalization that is sent.
    const QString password = auth::normalizedPassword(sheet->passwordField()->value().toString());
    const QString confirmation = auth::normalizedPassword(sheet->confirmationField()->value().toString());
    if (password != confirmation) {
        MakeForm::errorMessage(QStringLiteral("Les mots de passe ne correspondent pas."), QStringLiteral("Erreur"));
        co_return;
    }
    // Rights are checked again at submit time, as they may have changed since the sheet opened.
    if (!mayManage(utilisateur)) {
        MakeForm::refuse();
        co_return;
    }
    bool done = false;
    {
        // The confirm button shows loading until the block ends, before any message appears.
        LoadingScope loading(sheet->confirmButton());
        const nlohmann::json body {
            { "email", LoginPage::signInAddress(utilisateur.telephone.value_or(QString())).toStdString() },
            { "email_2", LoginPage::signInAddress(utilisateur.code).toStdString() },
            { "password", password.toStdString() },
            { "password_confirmation", confirmation.toStdString() },
        };
        try {
            HttpClient functions = HttpClient::functionsApi();
            const ApiResponse answer = co_await functions.post(QStringLiteral("user/reset-password"), body);
            // Only status 200 counts as done; a thrown error is treated as failure.
            done = answer.statusCode == 200;
        } catch (const std::exception&) {
            done = false;
        }
    }
    if (!done) {
        MakeForm::errorMessage(
            QStringLiteral("Erreur lors de la réinitialisation du mot de passe"), QStringLiteral("Erreur"));
        co_return;
    }
    // The sheet closes only on success, so a failure leaves it open for another try.
    BottomSheet::closeFrom(sheet);
    MakeForm::successMessage(QStringLiteral("Mot de passe réinitialisé avec succès"), QStringLiteral("Succès"));
}

QCoro::Task<> UtilisateurPage::confirmDelete(Utilisateur utilisateur)
{
    if (!mayManage(utilisateur)) {
        MakeForm::refuse();
        co_return;
    }
    const MessageBox::Handler non = [](QDialog* dialog) { dialog->close(); };
    // The handler starts its own coroutine: it removes the account, then closes the dialog if it
    // still exists.
    const MessageBox::Handler oui = [utilisateur](QDialog* dialog) {
        [](Utilisateur u, QPointer<QDialog> d) -> QCoro::Task<> {
            co_await u.remove(); // failures are ignored: the row then stays
            if (d)
                d->close();
        }(utilisateur, QPointer<QDialog>(dialog));
    };
    // confirm resolves when the dialog is done; the removal runs inside the handler.
    co_await MessageBox::confirm(
        QStringLiteral("Voulez-vous supprimer cet utilisateur"), non, oui, QStringLiteral("Confirmation"));
}

void UtilisateurPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Crossing the mobile width swaps the cards and the table.
    if (m_mode != wantedMode())
        redraw();
    placeAddButton();
}

void UtilisateurPage::placeAddButton()
{
    // An 800x600 page puts the button at (720, 520): 800-56-24 and 600-56-24.
    m_addButton->move(width() - kAddButtonSize - kAddButtonMargin, height() - kAddButtonSize - kAddButtonMargin);
    // Raising keeps it above list widgets created after it.
    m_addButton->raise();
}
