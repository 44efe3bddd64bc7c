/*
 * Lets a manager tick the permissions of each role of the current enterprise scope and save them
 * through RolePermissionService. Every change of state (selection, saving, roles from the service,
 * crossing the width threshold) rebuilds the whole content in redraw. It shows a refusal text to
 * users without the role right, a fixed-width list beside the editor on a wide window, or either
 * the list or the editor with a back button on a narrow one. m_selected holds the chosen role and
 * m_selectedNames its ticked permission names; the check boxes change only the names until _save
 * writes them.
 */
#include "screens/role_permission_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "navigator.h"
#include "theme.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "utils/permission_labels.h"
#include "utils/sport_entreprise_scope.h"
#include "widgets/icons.h"
#include "widgets/text_labels.h"
#include "widgets/title_bar.h"

namespace {

// Object names by which roleEntries and saveButton find the widgets inside the current content.
const QString kEntry = QStringLiteral("roleEntry");
const QString kSave = QStringLiteral("saveRole");
// Minimum width of the save button.
constexpr int kLargeurBouton = 240;

// A centred, wrapped grey label used for the refusal and for the editor with no role chosen.
QLabel* centred(const QString& text, const QString& name, QWidget* parent = nullptr)
{
    QLabel* label = plainLabel(text, QStringLiteral("font-size: 16px; color: #555;"), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Scrolls vertically only; the inner widget is resized to the area's width.
QScrollArea* scrolling(QWidget* inner, const QString& name)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(inner);
    return scroll;
}

QLabel* passive(QLabel* label)
{
    // The entry under it takes the press.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// The title bar is added first so that each content redraw puts below it.
RolePermissionPage::RolePermissionPage(QWidget* parent) :
    QWidget(parent), m_titleBar(new TitleBar(QStringLiteral("Rôles"), this))
{
    setObjectName(QStringLiteral("rolePermissionPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    connect(m_titleBar, &TitleBar::backRequested, this, &RolePermissionPage::closeScreen);

    QPointer<RolePermissionPage> self(this);
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (self)
            self->_onRoles();
    });
    // The screen is drawn at once from what the service holds; _load is not awaited and redraws
    // when the service is ready.
    redraw();
    _load();
}

RolePermissionPage::~RolePermissionPage()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

// Without an enterprise scope nothing is loaded and the screen keeps its first drawing.
QCoro::Task<> RolePermissionPage::_load()
{
    const std::optional<docdb::Map> entreprise = SportEntrepriseScope::entreprisePourRoles();
    if (!entreprise)
        co_return;
    const docdb::Value* id = entreprise->find(QStringLiteral("id"));
    // An id field that is missing or has no text form leaves the id empty.
    const std::optional<QString> idText = id ? idAsText(*id) : std::nullopt;
    QPointer<RolePermissionPage> self(this);
    try {
        co_await RolePermissionService::instance().initialize(entreprise, idText);
    } catch (const std::exception&) {
        // The cache falls back to its copy or the built-in roles; the screen shows what it holds.
    }
    // The page may have been destroyed during the wait.
    if (self)
        self->redraw();
}

// The names are copied without duplicates, in their first order: ["a", "b", "a"] gives ["a", "b"].
void RolePermissionPage::_select(const RolePermission& role)
{
    m_selected = role;
    m_selectedNames.clear();
    for (const QString& name : role.permissions) {
        if (!m_selectedNames.contains(name))
            m_selectedNames.append(name);
    }
    redraw();
}

// Keeps m_selectedNames free of duplicates; unticking removes every copy of the name.
void RolePermissionPage::setTicked(const QString& name, bool ticked)
{
    if (!ticked)
        m_selectedNames.removeAll(name);
    else if (!m_selectedNames.contains(name))
        m_selectedNames.append(name);
}

// Returns with no role chosen, no enterprise scope, or while a save is still running, so a second
// press cannot start another write.
QCoro::Task<> RolePermissionPage::_save()
{
    const std::optional<docdb::Map> entreprise = SportEntrepriseScope::entreprisePourRoles();
    if (!m_selected || !entreprise || m_saving)
        co_return;
    // The user's own role may have changed since the screen was drawn.
    if (!MakeForm::currentUserCan(UserAction::gererLesRoles)) {
        MakeForm::refuse();
        redraw();
        co_return;
    }
    // The redraw shows "Enregistrement…" on a disabled button until the write ends.
    m_saving = true;
    redraw();

    // The stored role keeps the selection's id, name and system flag, with the ticked names and
    // the current enterprise.
    RolePermission role;
    role.id = m_selected->id;
    role.nom = m_selected->nom;
    role.permissions = m_selectedNames;
    role.entreprise = *entreprise;
    role.isSystem = m_selected->isSystem;

    QPointer<RolePermissionPage> self(this);
    // The failure is kept so that m_saving is reset and the screen redrawn before either message.
    std::exception_ptr failure;
    try {
        co_await RolePermissionService::instance().saveRole(role);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_saving = false;
    redraw();
    if (failure) {
        MakeForm::errorMessage(errorText(failure), QStringLiteral("Erreur"));
        co_return;
    }
    MakeForm::successMessage(QStringLiteral("Les permissions de ") + role.nom + QStringLiteral(" sont à jour."),
        QStringLiteral("Rôle enregistré"));
}

// Matched by name, first match only.
void RolePermissionPage::_onRoles()
{
    // A role saved without an id (a built-in one not stored yet) comes back from the live query
    // with one: adopting it makes the next save merge into that document rather than add a
    // second role of the same name. The ticked names stay as they are.
    if (m_selected) {
        const QList<RolePermission> roles = RolePermissionService::instance().roles();
        for (const RolePermission& role : roles) {
            if (role.nom == m_selected->nom) {
                m_selected = role;
                break;
            }
        }
    }
    redraw();
}

// The window's width, not the page's, decides between one and two panes.
bool RolePermissionPage::large() const
{
    return window()->width() >= kLargeurDeuxVolets;
}

// m_drawnLarge is set before panes(), which reads it, and it is what resizeEvent compares against.
void RolePermissionPage::redraw()
{
    const bool allowed = MakeForm::currentUserCan(UserAction::gererLesRoles);
    m_titleBar->setTitle(allowed ? QStringLiteral("Rôles et permissions") : QStringLiteral("Rôles"));
    m_drawnLarge = large();
    QWidget* content = allowed
        ? panes()
        : centred(QStringLiteral("Seuls les administrateurs peuvent modifier les rôles."), QStringLiteral("refusal"));
    if (m_content) {
        // The old content may hold the button whose press led here: take it out of the
        // screen now, delete it once the press is over.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = content;
    // Added with stretch 1, so the content takes all the height under the title bar.
    static_cast<QVBoxLayout*>(layout())->addWidget(content, 1);
    content->show();
}

QWidget* RolePermissionPage::panes()
{
    // On a narrow window the back button drops the selection and its ticks and returns to the
    // list.
    if (!m_drawnLarge) {
        if (!m_selected)
            return _roleList();
        QPointer<RolePermissionPage> self(this);
        return _editor([self] {
            if (!self)
                return;
            self->m_selected.reset();
            self->m_selectedNames.clear();
            self->redraw();
        });
    }
    auto* both = new QWidget;
    auto* layout = new QHBoxLayout(both);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QWidget* list = _roleList();
    list->setFixedWidth(kLargeurListe);
    layout->addWidget(list);
    auto* divider = new QFrame(both);
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color: #c8c8c6;"));
    layout->addWidget(divider);
    // An empty function: the editor beside the list has no back button.
    layout->addWidget(_editor({}), 1);
    return both;
}

// One entry per role the service holds at the time of drawing, under a note about the cashier's
// default.
QWidget* RolePermissionPage::_roleList()
{
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    QLabel* note = plainLabel(
        QStringLiteral("Le caissier n'a pas le chiffre d'affaires par défaut. Vous pouvez ajuster chaque rôle."),
        QStringLiteral("color: #555; font-size: 13px;"), inner);
    note->setObjectName(QStringLiteral("roleNote"));
    note->setWordWrap(true);
    layout->addWidget(note);
    const QList<RolePermission> roles = RolePermissionService::instance().roles();
    for (const RolePermission& role : roles)
        layout->addWidget(roleEntry(role));
    layout->addStretch();
    return scrolling(inner, QStringLiteral("roleList"));
}

// Checked when its name is the selected role's; the checked background is the primary colour at
// alpha 26 of 255.
QWidget* RolePermissionPage::roleEntry(const RolePermission& role)
{
    const QColor primary = QColor::fromRgba(theme::kPrimary);
    auto* entry = new QPushButton;
    entry->setObjectName(kEntry);
    entry->setProperty("nom", role.nom);
    entry->setCheckable(true);
    entry->setChecked(m_selected && m_selected->nom == role.nom);
    entry->setCursor(Qt::PointingHandCursor);
    entry->setStyleSheet(
        QStringLiteral("QPushButton#roleEntry { background: white; border: 1px solid #d9d9d7;"
                       " border-radius: 8px; }"
                       "QPushButton#roleEntry:checked { background: %1; border: 2px solid %2; }")
            .arg(QColor(primary.red(), primary.green(), primary.blue(), 26).name(QColor::HexArgb), primary.name()));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(14, 10, 14, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        passive(plainLabel(role.nom, QStringLiteral("font-weight: bold; font-size: 15px; color: #1f2933;"), entry)));
    texts->addWidget(
        passive(plainLabel(role.isSystem ? QStringLiteral("Rôle système") : QStringLiteral("Rôle personnalisé"),
            QStringLiteral("color: #666; font-size: 12px;"), entry)));
    row->addLayout(texts, 1);
    // The count is the size of the role's stored permission list, not of the ticks being edited.
    QLabel* count = passive(plainLabel(QString::number(role.permissions.size()),
        QStringLiteral("color: %1; font-weight: bold; font-size: 14px;").arg(primary.name()), entry));
    count->setObjectName(QStringLiteral("roleCount"));
    row->addWidget(count);
    // The button's own size hint ignores the layout set on it, so the minimum height comes from
    // the row.
    entry->setMinimumHeight(row->sizeHint().height());

    QPointer<RolePermissionPage> self(this);
    // The role is captured by value: _select redraws, which removes this very entry.
    connect(entry, &QPushButton::clicked, this, [self, role] {
        if (self)
            self->_select(role);
    });
    return entry;
}

// With no role chosen the editor is only a prompt to select one.
QWidget* RolePermissionPage::_editor(std::function<void()> onBack)
{
    if (!m_selected)
        return centred(
            QStringLiteral("Sélectionnez un rôle pour modifier ses permissions."), QStringLiteral("editorEmpty"));
    const QColor primary = QColor::fromRgba(theme::kPrimary);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    if (onBack) {
        auto* back = new QToolButton(inner);
        back->setObjectName(QStringLiteral("editorBack"));
        back->setIcon(icons::chevron(Qt::LeftArrow, Qt::black, 22));
        back->setAutoRaise(true);
        back->setCursor(Qt::PointingHandCursor);
        connect(back, &QToolButton::clicked, this, [onBack] { onBack(); });
        header->addWidget(back);
    }
    QLabel* nom
        = plainLabel(m_selected->nom, QStringLiteral("font-weight: bold; font-size: 20px; color: #1f2933;"), inner);
    nom->setObjectName(QStringLiteral("editorRole"));
    header->addWidget(nom, 1);
    layout->addLayout(header);

    QPointer<RolePermissionPage> self(this);
    for (const PermissionGroup& group : permissionGroups()) {
        QLabel* title = plainLabel(
            group.nom, QStringLiteral("color: %1; font-weight: bold; font-size: 15px;").arg(primary.name()), inner);
        title->setContentsMargins(0, 10, 0, 2);
        layout->addWidget(title);
        // Each box is named after its action and starts from m_selectedNames, so ticks survive
        // every redraw.
        for (UserAction action : group.actions) {
            const QString name = userActionName(action);
            auto* box = new QCheckBox(permissionLabel(action), inner);
            box->setObjectName(name);
            box->setChecked(m_selectedNames.contains(name));
            connect(box, &QCheckBox::toggled, this, [self, name](bool ticked) {
                if (self)
                    self->setTicked(name, ticked);
            });
            layout->addWidget(box);
        }
    }
    layout->addSpacing(12);
    // The task from _save is not awaited; the button only starts it.
    QPushButton* save = MakeForm::successBtn(
        [self] {
            if (self)
                self->_save();
        },
        m_saving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer"), {}, inner);
    save->setObjectName(kSave);
    save->setEnabled(!m_saving);
    save->setMinimumWidth(kLargeurBouton);
    layout->addWidget(save, 0, Qt::AlignLeft);
    layout->addStretch();
    return scrolling(inner, QStringLiteral("editor"));
}

// Searches the whole current content by object name; empty before any content exists.
QList<QPushButton*> RolePermissionPage::roleEntries() const
{
    return m_content ? m_content->findChildren<QPushButton*>(kEntry) : QList<QPushButton*>();
}

QPushButton* RolePermissionPage::saveButton() const
{
    return m_content ? m_content->findChild<QPushButton*>(kSave) : nullptr;
}

// Redraws only when the width crosses the threshold, not on every resize.
void RolePermissionPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (large() != m_drawnLarge)
        redraw();
}

// Pops the navigator only when this page is on its top; otherwise closes the widget itself.
void RolePermissionPage::closeScreen()
{
    Navigator* navigator = Navigator::global();
    if (navigator && navigator->top() == this)
        navigator->pop();
    else
        QWidget::close();
}
