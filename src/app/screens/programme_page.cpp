/*
 * Lists the club's programmes with a search field above them, as cards on a mobile-wide window and
 * as a desktop table otherwise. Only one of the two views exists at a time; rebuildList deletes
 * the other, creates the needed one and hands it the current query with a list key that changes on
 * every search. Selection lives in m_selected and is copied into the table whenever it exists. The
 * form and the deletion go through static coroutines that hold QPointers, so they finish even when
 * the sheet or the page has gone by then.
 */
#include "screens/programme_page.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "models/user_action.h"
#include "utils/deferred_call.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/bottom_sheet.h"
#include "widgets/floating_add_button.h"
#include "widgets/form_fields.h"
#include "widgets/icons.h"
#include "widgets/loading_indicator.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/programme_desktop_table.h"
#include "widgets/sport/programme_form_sheet.h"
#include "widgets/sport/programme_list_tile.h"
#include "widgets/text_labels.h"

namespace {

// Second text of every success message shown by this page.
const QString kSucces = QStringLiteral("Opération effectuée avec succès");

// A random UUID without braces, so each search gets a key distinct from every earlier one.
QString newListKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// The key is set in the initialiser list, so the first rebuildList at the end of the constructor
// already has one.
ProgrammePage::ProgrammePage(QWidget* parent) : QWidget(parent), m_listKey(newListKey())
{
    setObjectName(QStringLiteral("programmePage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#programmePage { background: #f2f3f8; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    // The search field reports each change of its text to onSearchChanged, with no prefix padding.
    FormTextField::Options search;
    search.prefixIcon = icons::search(QColor(0x6b7280));
    search.onChanged = [this](const QString& text) { onSearchChanged(text); };
    search.padding = QMargins(0, 0, 0, 0);
    m_searchField
        = MakeForm::textField(QStringLiteral("Rechercher un programme"), QStringLiteral("terme"), search, this);
    layout->addWidget(m_searchField);
    m_listArea = new QVBoxLayout;
    m_listArea->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_listArea, 1);

    // Created before rebuildList, which calls place() on it.
    m_addButton
        = new FloatingAddButton(QStringLiteral("Ajouter un programme"), UserAction::ajouterModifierProgramme, this);
    m_addButton->setObjectName(QStringLiteral("addProgrammeButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { showAddProgrammeWidget(); });
    // The cards' icons follow the role while the page is open, as the add button does.
    QPointer<ProgrammePage> self(this);
    // The QPointer keeps a late notification from touching a destroyed page; only the card tiles
    // are rebuilt, since they hold the role-dependent icons.
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (!self)
            return;
        if (self->m_cardList)
            self->m_cardList->rebuildTiles();
    });

    // Any std::exception from listenUserUpdate is dropped so that the page still builds its list.
    try {
        listenUserUpdate();
    } catch (const std::exception&) {
        // Nobody signed in (a page shown alone): there is no user document to follow.
    }
    rebuildList();
}

ProgrammePage::~ProgrammePage()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

QAbstractButton* ProgrammePage::addButton() const
{
    return m_addButton;
}

// bool(m_cardList) is true exactly while cards are shown, so the list is rebuilt only when that
// disagrees with the current width, not on every resize.
void ProgrammePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Crossing the mobile width swaps the cards and the table.
    if (bool(m_cardList) != isMobile(this))
        rebuildList();
}

// No search text gives an empty term to Programme::paginate.
docdb::Query ProgrammePage::listQuery() const
{
    return Programme::paginate(m_searchText.value_or(QString()));
}

// An empty text clears the search; any change, even back to an earlier text, gets a new key.
void ProgrammePage::onSearchChanged(const QString& text)
{
    m_searchText = text.isEmpty() ? std::nullopt : std::optional(text);
    m_listKey = newListKey();
    rebuildList();
}

// An existing view is kept across searches and only receives the new key and query; the view that
// does not fit the width is deleted first.
void ProgrammePage::rebuildList()
{
    if (isMobile(this)) {
        if (m_table) {
            delete m_table;
            m_table = nullptr;
        }
        if (!m_cardList) {
            // A live paginated model of Programme documents, kCardsPageSize (15) per page, showing
            // "Aucun programme" when empty.
            m_cardList = new PaginatedListView(
                new PaginatedListModel(PaginatedListModel::liveOptionsOf<Programme>(kCardsPageSize)),
                [this](const docdb::DocumentSnapshot& doc, QWidget* parent) { return createTile(doc, parent); },
                QStringLiteral("Aucun programme"), this);
            m_listArea->addWidget(m_cardList);
            m_cardList->show();
        }
        m_cardList->model()->setQuery(m_listKey, listQuery());
    } else {
        if (m_cardList) {
            delete m_cardList;
            m_cardList = nullptr;
        }
        if (!m_table) {
            ProgrammeDesktopTable::Handlers handlers;
            handlers.select = [this](const Programme& p) { selectProgramme(p); };
            handlers.modify = [this](const Programme& p) { showAddProgrammeWidget(p, true); };
            handlers.remove = [this](const Programme& p) { confirmDeleteProgramme(p); };
            m_table = new ProgrammeDesktopTable(handlers, this);
            // A table created after a stretch on mobile shows the programme chosen there.
            m_table->setSelectedId(m_selected ? std::optional(m_selected->id) : std::nullopt);
            m_listArea->addWidget(m_table);
            m_table->show();
        }
        m_table->setList(m_listKey, listQuery());
    }
    // Repositions the add button over the list just placed.
    m_addButton->place();
}

// Builds one card from a snapshot; the programme is copied into each handler, so the card does not
// depend on the snapshot afterwards.
QWidget* ProgrammePage::createTile(const docdb::DocumentSnapshot& document, QWidget* parent)
{
    const Programme programme = Programme::fromJson(document.id(), document.data());
    // The handlers run after the tap: they may replace the list and this card with it.
    const auto later = [this](std::function<void(ProgrammePage*)> run) { return deferredTo(this, std::move(run)); };
    return new ProgrammeListTile(
        programme, later([programme](ProgrammePage* page) { page->selectProgramme(programme); }),
        later([programme](ProgrammePage* page) { page->showAddProgrammeWidget(programme, true); }),
        // The card's bin leaves the mark as it is.
        [programme] { deleteProgramme(programme, nullptr); }, parent);
}

// The card list carries no mark, so only the table is told.
void ProgrammePage::setSelected(std::optional<Programme> programme)
{
    m_selected = std::move(programme);
    if (m_table)
        m_table->setSelectedId(m_selected ? std::optional(m_selected->id) : std::nullopt);
}

// On a wide window the table's mark is the only feedback.
void ProgrammePage::selectProgramme(const Programme& programme)
{
    setSelected(programme);
    if (isMobile(this))
        showDetail(programme);
}

// A detail sheet with a green bar, "Paramètres: " and the programme's name in bold, opened at most
// half the window high.
void ProgrammePage::showDetail(const Programme& programme)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("programmeDetail"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(QStringLiteral("#programmeDetail { background: white; }"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->addWidget(BottomSheet::dragHandle(content));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    header->setSpacing(10);
    auto* bar = new QFrame(content);
    bar->setFixedWidth(4);
    bar->setStyleSheet(QStringLiteral("background: #4caf50; border-radius: 2px;"));
    header->addWidget(bar);
    header->addWidget(plainLabel(QStringLiteral("Paramètres: "), QStringLiteral("font-size: 18px;"), content));
    QLabel* nom = plainLabel(programme.nom, QStringLiteral("font-size: 18px; font-weight: bold;"), content);
    nom->setObjectName(QStringLiteral("detailNom"));
    header->addWidget(nom, 1);
    layout->addLayout(header);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #e5e7eb;"));
    layout->addWidget(divider);
    layout->addStretch();

    BottomSheet::Options options;
    options.maxHeightRatio = 0.5;
    options.fullHeight = true;
    BottomSheet::open(content, options);
}

// With update false the given programme only fills the form: showAddProgrammeWidget(p) saves a new
// programme starting from p's values.
BottomSheet* ProgrammePage::showAddProgrammeWidget(std::optional<Programme> programme, bool update)
{
    // Editing needs the programme to write to; without one the form creates.
    const std::optional<Programme> edited = update ? programme : std::nullopt;
    // The save callback needs the sheet, which does not exist yet when the callback is built; the
    // shared holder is filled just after, and its QPointer turns null if the sheet is destroyed.
    auto holder = std::make_shared<QPointer<ProgrammeFormSheet>>();
    auto* sheet = new ProgrammeFormSheet(programme, update, [holder, edited] { saveProgramme(*holder, edited); });
    *holder = sheet;
    BottomSheet::Options options;
    options.maxWidth = 640;
    options.maxHeightRatio = 0.92;
    return BottomSheet::open(sheet, options);
}

// Static, so the write continues even if the page is destroyed while it waits.
QCoro::Task<> ProgrammePage::saveProgramme(QPointer<ProgrammeFormSheet> sheet, std::optional<Programme> programme)
{
    // A closed sheet or a form that fails validation ends here with no write.
    if (!sheet || !sheet->form()->saveAndValidate())
        co_return;
    // The submit button shows loading from here; end() is called on both paths before any message.
    LoadingScope loading(sheet->submitButton());
    const docdb::Map values = sheet->values();
    try {
        if (programme)
            co_await programme->update(values);
        else
            co_await Programme::create(values);
    } catch (...) {
        // Nothing was saved: the form keeps what was typed, for another try.
        loading.end();
        MakeForm::errorMessage(errorText(std::current_exception()), QStringLiteral("Erreur"));
        co_return;
    }
    loading.end();
    // After the wait the sheet may have been closed by the user, hence the checks before touching
    // it.
    if (programme) {
        if (sheet)
            BottomSheet::closeFrom(sheet);
        MakeForm::successMessage(QStringLiteral("Programme mise a jour avec succès"), kSucces);
    } else {
        // The sheet stays open for the next programme.
        if (sheet)
            sheet->reset();
        MakeForm::successMessage(QStringLiteral("Programme ajouté avec succès"), kSucces);
    }
}

// The reference may not outlive the first suspension of the coroutine, so the programme is copied
// before the dialog is awaited.
QCoro::Task<> ProgrammePage::confirmDeleteProgramme(const Programme& ligne)
{
    const Programme programme = ligne;
    QPointer<ProgrammePage> self(this);
    // Named handlers: g++ 12 destroys a capturing lambda twice when it is a temporary of a
    // co_await expression.
    const MessageBox::Handler non = [](QDialog* dialog) { dialog->close(); };
    // Captures the page as a QPointer: the deletion may finish after the page is gone.
    const MessageBox::Handler oui = [self, programme](QDialog* dialog) {
        dialog->close();
        deleteProgramme(programme, self);
    };
    co_await MessageBox::confirm(
        QStringLiteral("Voulez-vous supprimer ce programme ?"), non, oui, QStringLiteral("Supprimer le programme"));
}

// Takes the programme by value, so nothing refers to the caller's copy while the removal is
// awaited.
QCoro::Task<> ProgrammePage::deleteProgramme(Programme programme, QPointer<ProgrammePage> page)
{
    try {
        co_await programme.remove();
    } catch (...) {
        MakeForm::errorMessage(errorText(std::current_exception()), QStringLiteral("Erreur"));
        co_return;
    }
    // Only a page whose mark is the deleted programme's id loses it; a failure returns before this
    // and leaves the mark.
    if (page && page->m_selected && page->m_selected->id == programme.id)
        page->setSelected(std::nullopt);
}
