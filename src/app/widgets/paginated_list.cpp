/*
 * Loads a query's documents page by page into a flat list model and decides which of them appear
 * as rows. setQuery resets everything and starts the first page; fetchMore starts further pages,
 * but only while idle, not at the end, and with no error. Read once, readPage asks for the page
 * after the last document read and appends it. Live, listen installs a listener whose limit covers
 * every page asked so far. Both paths end in receive, which checks the documents, filters them
 * through applyShown, and asks for another page when the newest page shows nothing. A generation
 * counter, bumped for each new key, drops answers meant for an older query.
 */
#include "widgets/paginated_list.h"

#include <QPointer>
#include <QTimer>

#include "platform/docdb/error.h"
#include "utils/error_text.h"

PaginatedListModel::PaginatedListModel(Options options, QObject* parent) :
    QAbstractListModel(parent), m_options(std::move(options))
{
}

PaginatedListModel::~PaginatedListModel() = default;

void PaginatedListModel::setQuery(const QString& key, const docdb::Query& query)
{
    // With the same key and a query already set, nothing reloads, even when the query passed
    // differs.
    if (m_query && key == m_key)
        return;
    // Answers still on their way for the old key carry the old generation and are ignored.
    ++m_generation;
    m_listener.cancel();
    beginResetModel();
    m_key = key;
    m_query = query;
    m_read.clear();
    m_shown.clear();
    m_pages = 0;
    m_loading = false;
    m_atEnd = false;
    m_error.reset();
    endResetModel();
    startPage();
}

int PaginatedListModel::headerRows() const
{
    // The header row exists only while at least one document is shown, so an empty list has zero
    // rows.
    return m_options.header && !m_shown.empty() ? 1 : 0;
}

int PaginatedListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return headerRows() + int(m_shown.size());
}

PaginatedListModel::RowKind PaginatedListModel::kind(int row) const
{
    return row < headerRows() ? RowKind::header : RowKind::document;
}

int PaginatedListModel::documentIndex(int row) const
{
    return row - headerRows();
}

const docdb::DocumentSnapshot& PaginatedListModel::document(int row) const
{
    // Maps row to shown position to index in m_read: with a header, row 3 gives documentIndex 2,
    // that is m_shown[2].
    return m_read[size_t(m_shown[size_t(documentIndex(row))])];
}

QVariant PaginatedListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RowKind k = kind(index.row());
    if (role == KindRole)
        return int(k);
    // Display and id roles both give the document id; a header row answers only its kind.
    if ((role == IdRole || role == Qt::DisplayRole) && k == RowKind::document)
        return document(index.row()).id();
    return {};
}

bool PaginatedListModel::canFetchMore(const QModelIndex& parent) const
{
    // m_pages > 0 keeps fetchMore from starting the first page, which only setQuery does. A
    // standing error also blocks fetching until a new key clears it.
    return !parent.isValid() && m_query && m_pages > 0 && !m_loading && !m_atEnd && !m_error;
}

void PaginatedListModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        startPage();
}

void PaginatedListModel::startPage()
{
    // Counted before the request, so listen sizes its limit from it: the third fetch with 25 per
    // page follows 75 documents.
    ++m_pages;
    m_loading = true;
    Q_EMIT stateChanged();
    if (m_options.mode == Mode::live) {
        listen();
        return;
    }
    // Later pages start after the last document read, hidden ones included, so filtered documents
    // are not read again.
    docdb::Query page = m_read.empty() ? *m_query : m_query->startAfter(m_read.back());
    readPage(m_generation, page.limit(m_options.pageSize));
}

QCoro::Task<> PaginatedListModel::readPage(quint64 generation, docdb::Query page)
{
    // The coroutine may resume after the model is gone or its key has changed, so both the guard
    // and the generation are checked after the await.
    QPointer<PaginatedListModel> self(this);
    docdb::QuerySnapshot snapshot;
    try {
        snapshot = co_await page.get();
    } catch (...) {
        if (self && generation == self->m_generation)
            self->fail(errorText(std::current_exception()));
        co_return;
    }
    if (!self || generation != self->m_generation)
        co_return;
    // Copies the rows read so far and appends the page, so receive always gets the whole list, as
    // it does from a live snapshot.
    std::vector<docdb::DocumentSnapshot> read = m_read;
    read.insert(read.end(), snapshot.docs().begin(), snapshot.docs().end());
    // A short page ends the list: 25 asked and 12 returned means no more. A page of exactly 25
    // leaves one more read, which comes back empty.
    receive(std::move(read), snapshot.size() >= m_options.pageSize);
}

void PaginatedListModel::listen()
{
    const quint64 generation = m_generation;
    const qint64 limit = qint64(m_pages) * m_options.pageSize;
    // The new listener replaces the old one; the rows read so far stay until its first answer.
    m_listener = m_query->limit(limit).snapshots(
        [this, generation, limit](const docdb::QuerySnapshot& snapshot) {
            // Answers for an older key are dropped. A snapshot as large as the limit means more
            // may follow.
            if (generation == m_generation)
                receive(snapshot.docs(), snapshot.size() >= limit);
        },
        [this, generation](const docdb::Error& error) {
            if (generation == m_generation)
                fail(errorText(std::make_exception_ptr(error)));
        });
}

void PaginatedListModel::receive(std::vector<docdb::DocumentSnapshot> read, bool full)
{
    // One document that throws fails the whole answer, and the rows already shown stay as they
    // were.
    if (m_options.check) {
        try {
            for (const docdb::DocumentSnapshot& doc : read)
                m_options.check(doc);
        } catch (...) {
            fail(errorText(std::current_exception()));
            return;
        }
    }
    // The ids shown so far are taken before m_read is replaced, so applyShown can tell whether
    // they still lead the new list.
    QStringList before;
    for (int position : m_shown)
        before.append(m_read[size_t(position)].id());
    m_read = std::move(read);
    m_loading = false;
    m_atEnd = !full;
    applyShown(before);
    Q_EMIT stateChanged();

    // Rows hidden by the client-side test still fill their page: a page showing nothing must
    // not end the list while more may follow.
    const size_t lastPageStart = size_t(std::max(0, (m_pages - 1) * m_options.pageSize));
    // Example: pageSize 25 and two pages give lastPageStart 25. If the filter shows nothing at
    // positions 25 and later, another page is fetched once the event loop runs.
    const bool lastPageShown = !m_shown.empty() && size_t(m_shown.back()) >= lastPageStart;
    if (!m_atEnd && !lastPageShown) {
        // Not from inside the listener's own call: the next page replaces that listener.
        QTimer::singleShot(0, this, [this, generation = m_generation] {
            // A key changed in the meantime cancels the deferred fetch.
            if (generation == m_generation)
                fetchMore();
        });
    }
}

void PaginatedListModel::applyShown(const QStringList& before)
{
    std::vector<int> shown;
    // Positions are stored rather than copies, so rows keep pointing into m_read.
    for (size_t i = 0; i < m_read.size(); ++i) {
        if (!m_options.shown || m_options.shown(m_read[i]))
            shown.push_back(int(i));
    }
    // The old rows must lead the new list in the same order to be kept. Example: before [a, b],
    // shown [a, b, c] inserts one row; shown [a, c] resets the model.
    bool prefix = qsizetype(shown.size()) >= before.size();
    for (qsizetype k = 0; prefix && k < before.size(); ++k)
        prefix = m_read[size_t(shown[size_t(k)])].id() == before[k];
    if (!prefix) {
        beginResetModel();
        m_shown = std::move(shown);
        endResetModel();
        return;
    }
    const int oldCount = int(before.size());
    const int header = m_options.header ? 1 : 0;
    if (int(shown.size()) > oldCount) {
        // The header row comes with the first shown document.
        const int first = oldCount == 0 ? 0 : header + oldCount;
        beginInsertRows({}, first, header + int(shown.size()) - 1);
        m_shown = std::move(shown);
        endInsertRows();
    } else {
        // Reached only when the count is unchanged, because a shorter list fails the prefix test
        // and resets.
        m_shown = std::move(shown);
    }
    // Read once, a page never changes the rows before it; live, any of them may have changed.
    if (oldCount > 0 && m_options.mode == Mode::live)
        Q_EMIT dataChanged(index(header), index(header + oldCount - 1));
}

void PaginatedListModel::fail(const QString& text)
{
    // The rows already read stay in place; the error holds until a new key resets the model.
    m_loading = false;
    m_error = QStringLiteral("La liste n'a pas pu être chargée : %1").arg(text);
    Q_EMIT stateChanged();
}
