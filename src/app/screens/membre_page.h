#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/abonnement.h"
#include "models/membre.h"

class BottomSheet;
class FormTextField;
class MembreDesktopTable;
class MembreDetail;
class PaginatedListView;
class QVBoxLayout;

// The members page: the searchable register as a table (cards on a mobile-wide window), and the
// sheet of the selected member with its card panel and its subscriptions.
class MembrePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardsPageSize = 15;

    explicit MembrePage(QWidget* parent = nullptr);

    // Selects the member, starts a fresh read of its subscriptions and opens its sheet.
    void _selectMembre(const Membre& membre);
    // The sheet of the current selection, nearly as tall as the window.
    BottomSheet* openClientModal();
    // Reads the selected member again and its subscriptions with it; a failed read or a member
    // gone changes nothing.
    QCoro::Task<> _rechargerMembreSelectionne();

    const QString& listKey() const { return m_listKey; }
    const std::optional<QString>& searchText() const { return m_search; }
    const std::optional<Membre>& selected() const { return m_selected; }
    // The answer of the selected member's subscriptions read; none while it is pending or failed.
    const std::optional<QList<Abonnement>>& abonnements() const { return m_abonnements; }

    FormTextField* searchField() const { return m_searchField; }
    // The table, or the card list on a mobile-wide window; the other one is null.
    MembreDesktopTable* table() const { return m_table; }
    PaginatedListView* cardList() const { return m_cardList; }
    // The open sheet's content, null once it has closed.
    MembreDetail* detail() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onSearchChanged(const QString& text);
    void rebuildList();
    QWidget* createTile(const docdb::DocumentSnapshot& document, QWidget* parent);
    void showDetail();
    QCoro::Task<> lireAbonnements();

    QString m_listKey;
    std::optional<QString> m_search;
    std::optional<Membre> m_selected;
    std::optional<QList<Abonnement>> m_abonnements;
    quint64 m_lecture = 0;
    FormTextField* m_searchField = nullptr;
    QVBoxLayout* m_listArea = nullptr;
    MembreDesktopTable* m_table = nullptr;
    PaginatedListView* m_cardList = nullptr;
    QPointer<MembreDetail> m_detail;
};
