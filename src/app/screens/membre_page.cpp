/*
 * Builds the members page: a search field above a list area that holds either a paginated card
 * list on a mobile-wide window or a desktop table, one of the two at a time. Each search change
 * takes a fresh list key and rebuilds the list with the new query, and a resize across the mobile
 * width swaps the two widgets. Selecting a member stores it, starts a read of its subscriptions
 * and opens or refreshes the bottom sheet. The reads are coroutines guarded by a QPointer to the
 * page and by a read counter, so an answer that arrives after the page is gone, or after a later
 * read started, is dropped.
 */
#include "screens/membre_page.h"

#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "utils/deferred_call.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/membre_desktop_table.h"
#include "widgets/sport/membre_detail.h"
#include "widgets/sport/membre_list_tile.h"

namespace {

// Each call gives a different key, so every search hands the list a key it has not had before.
QString newListKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

MembreDetail* MembrePage::detail() const
{
    return m_detail;
}

MembrePage::MembrePage(QWidget* parent) : QWidget(parent), m_listKey(newListKey())
{
    setObjectName(QStringLiteral("membrePage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#membrePage { background: #f2f3f8; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    FormTextField::Options search;
    search.prefixIcon = icons::search(QColor(0x757575), 18);
    search.onChanged = [this](const QString& text) { onSearchChanged(text); };
    m_searchField = MakeForm::textField(QStringLiteral("Rechercher un membre"), QStringLiteral("terme"), search, this);
    layout->addWidget(m_searchField);

    m_listArea = new QVBoxLayout;
    m_listArea->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_listArea, 1);
    rebuildList();
}

// m_cardList is non-null exactly when the card layout is shown, because rebuildList deletes the
// other widget; the list is rebuilt only when that layout and the window's mobile state disagree,
// not on every resize.
void MembrePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Crossing the mobile width swaps the cards and the table.
    if (bool(m_cardList) != isMobile(this))
        rebuildList();
}

void MembrePage::onSearchChanged(const QString& text)
{
    // The search becomes set even when the text is empty, and every change, even back to an
    // earlier text, gets a new key.
    m_search = text;
    m_listKey = newListKey();
    rebuildList();
}

void MembrePage::rebuildList()
{
    // Before any search the query is built from an empty term.
    const docdb::Query query = Membre::paginate(m_search.value_or(QString()));
    if (isMobile(this)) {
        // Deleting a null table does nothing, so this holds when the page was already on cards.
        delete m_table;
        m_table = nullptr;
        if (!m_cardList) {
            // The card list is made once per switch to the mobile width; each document of a page
            // becomes a tile through createTile.
            m_cardList = new PaginatedListView(
                new PaginatedListModel(PaginatedListModel::liveOptionsOf<Membre>(kCardsPageSize)),
                [this](const docdb::DocumentSnapshot& doc, QWidget* parent) { return createTile(doc, parent); },
                QStringLiteral("Aucun membre"), this);
            m_listArea->addWidget(m_cardList);
            m_cardList->show();
        }
        // The query goes out on every rebuild, also when the widget already existed, so a new
        // search reaches the same list.
        m_cardList->model()->setQuery(m_listKey, query);
        return;
    }
    delete m_cardList;
    m_cardList = nullptr;
    if (!m_table) {
        // The table keeps the callback, so it checks that the page still exists before selecting.
        QPointer<MembrePage> self(this);
        m_table = new MembreDesktopTable(
            [self](const Membre& membre) {
                if (self)
                    self->_selectMembre(membre);
            },
            this);
        m_listArea->addWidget(m_table);
        m_table->show();
    }
    // A table rebuilt after the card layout shows the member selected there, or none.
    m_table->setSelectedId(m_selected ? std::optional(m_selected->id) : std::nullopt);
    m_table->setList(m_listKey, query);
}

QWidget* MembrePage::createTile(const docdb::DocumentSnapshot& document, QWidget* parent)
{
    // The member is copied into the tap callback, so the tile's callback does not depend on the
    // snapshot.
    const Membre membre = Membre::fromJson(document.id(), document.data());
    // The tap runs after the click has been handled: the list may rebuild this tile meanwhile.
    return new MembreListTile(
        membre, deferredTo<MembrePage>(this, [membre](MembrePage* page) { page->_selectMembre(membre); }), parent);
}

// The member is stored first, because the subscriptions read and the sheet both read m_selected;
// the read is started, not awaited, so the sheet opens while it is pending.
void MembrePage::_selectMembre(const Membre& membre)
{
    m_selected = membre;
    if (m_table)
        m_table->setSelectedId(membre.id);
    lireAbonnements();
    openClientModal();
}

// Without a selection no sheet opens and null is returned.
BottomSheet* MembrePage::openClientModal()
{
    if (!m_selected)
        return nullptr;
    if (m_detail) {
        // Already open: show the new selection there.
        showDetail();
        return BottomSheet::of(m_detail);
    }
    // m_detail is a QPointer, so it turns null once the sheet's content is destroyed and the next
    // selection builds a new one.
    m_detail = new MembreDetail;
    showDetail();
    BottomSheet::Options options;
    options.maxHeightRatio = 0.92;
    options.fullHeight = true;
    return BottomSheet::open(m_detail, options);
}

// Hands the sheet the selection, a reload callback guarded against a destroyed page, and the
// subscriptions answer, which is none while the read is pending.
void MembrePage::showDetail()
{
    QPointer<MembrePage> self(this);
    m_detail->setMembre(*m_selected, [self] {
        if (self)
            self->_rechargerMembreSelectionne();
    });
    m_detail->setAbonnements(m_abonnements);
}

// Each call takes the next number of m_lecture; the answer is shown only if no other read started
// during the wait. Example: selecting A takes 1, selecting B takes 2, and when A's answer arrives
// m_lecture is 2, so it is dropped.
QCoro::Task<> MembrePage::lireAbonnements()
{
    const quint64 lecture = ++m_lecture;
    m_abonnements.reset();
    if (m_detail)
        m_detail->setAbonnements(std::nullopt);
    // Callers set m_selected before calling, so the dereference has a member to read.
    const docdb::Query query = m_selected->getAbonnements();
    QPointer<MembrePage> self(this);
    QList<Abonnement> lus;
    try {
        const docdb::QuerySnapshot snapshot = co_await query.get();
        for (const docdb::DocumentSnapshot& doc : snapshot.docs())
            lus.append(Abonnement::fromJson(doc.id(), doc.data()));
    } catch (...) {
        // A failed read leaves m_abonnements empty, which the sheet shows as still pending.
        co_return; // the indicator stays
    }
    // Only the newest read of the page is shown.
    if (!self || self->m_lecture != lecture)
        co_return;
    self->m_abonnements = lus;
    if (self->m_detail)
        self->m_detail->setAbonnements(lus);
}

// Does nothing without a selection.
QCoro::Task<> MembrePage::_rechargerMembreSelectionne()
{
    if (!m_selected)
        co_return;
    // The id is kept before the wait, so the answer can be matched against a selection changed
    // meanwhile.
    const QString id = m_selected->id;
    QPointer<MembrePage> self(this);
    std::optional<Membre> relu;
    try {
        const docdb::DocumentSnapshot doc = co_await Membre::find(id).get();
        if (doc.exists())
            relu = Membre::fromJson(doc.id(), doc.data());
    } catch (...) {
        co_return;
    }
    // A missing document, a destroyed page, a cleared selection or a selection moved to another
    // member during the read all leave the page as it was.
    if (!relu || !self || !self->m_selected || self->m_selected->id != id)
        co_return;
    self->m_selected = relu;
    // A new subscriptions read follows the reread member; it is started, not awaited.
    self->lireAbonnements();
    if (self->m_detail)
        self->showDetail();
}
