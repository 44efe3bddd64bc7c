#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"
#include "platform/docdb/firestore.h"

// The documents of a query, read by pages of a fixed size under a list key: a new key starts
// again from the first page. Either each page is read once (limit, then start after the last
// document read), or one live listener follows every loaded page and grows by a page at each
// fetch. Rows: an optional header row (only while a document is shown), then the shown documents.
class PaginatedListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Mode { readOnce, live };
    enum class RowKind { header, document };
    enum Role { KindRole = Qt::UserRole + 1, IdRole };

    struct Options {
        int pageSize = 25;
        Mode mode = Mode::readOnce;
        bool header = false;
        // A client-side test: a document it refuses is read and counted in its page but not shown.
        std::function<bool(const docdb::DocumentSnapshot&)> shown;
        // Throws when a document can't be shown; the page then fails like a failed read.
        std::function<void(const docdb::DocumentSnapshot&)> check;
    };

    // Followed pages of documents that each read as a T (T::fromJson); with a header row for a table.
    template<class T> static Options liveOptionsOf(int pageSize, bool header = false)
    {
        Options options;
        options.pageSize = pageSize;
        options.mode = Mode::live;
        options.header = header;
        options.check = [](const docdb::DocumentSnapshot& doc) { (void)T::fromJson(doc.id(), doc.data()); };
        return options;
    }

    explicit PaginatedListModel(Options options, QObject* parent = nullptr);
    ~PaginatedListModel() override;

    // A key other than the current one restarts from the first page with the query; the same
    // key keeps what is loaded (the query of that key is the one already followed).
    void setQuery(const QString& key, const docdb::Query& query);
    const QString& key() const { return m_key; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

    RowKind kind(int row) const;
    // The document of a document row.
    const docdb::DocumentSnapshot& document(int row) const;
    // The position of a document row among the shown documents (0 for the first one).
    int documentIndex(int row) const;
    int shownCount() const { return int(m_shown.size()); }
    int readCount() const { return int(m_read.size()); }
    int pagesAsked() const { return m_pages; }
    bool loading() const { return m_loading; }
    bool atEnd() const { return m_atEnd; }
    // The sentence shown when a read failed, none otherwise.
    const std::optional<QString>& error() const { return m_error; }

Q_SIGNALS:
    // Loading, the end or a failure changed.
    void stateChanged();

private:
    QCoro::Task<> readPage(quint64 generation, docdb::Query page);
    void listen();
    void receive(std::vector<docdb::DocumentSnapshot> read, bool full);
    void fail(const QString& text);
    void applyShown(const QStringList& before);
    int headerRows() const;
    void startPage();

    Options m_options;
    std::optional<docdb::Query> m_query;
    QString m_key;
    quint64 m_generation = 0;
    std::vector<docdb::DocumentSnapshot> m_read;
    std::vector<int> m_shown; // positions in m_read
    int m_pages = 0;
    bool m_loading = false;
    bool m_atEnd = false;
    std::optional<QString> m_error;
    engine::Subscription m_listener;
};
