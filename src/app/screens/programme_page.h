#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/programme.h"
#include "services/role_permission_service.h"

class BottomSheet;
class FloatingAddButton;
class FormTextField;
class PaginatedListView;
class ProgrammeDesktopTable;
class ProgrammeFormSheet;
class QAbstractButton;
class QVBoxLayout;

// The club's catalogue of programmes: a search, the list (cards on a mobile-wide window, the
// table otherwise), and the creation, edit and deletion of programmes for those who may.
class ProgrammePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardsPageSize = 15;

    explicit ProgrammePage(QWidget* parent = nullptr);
    ~ProgrammePage() override;

    // Opens the programme form in a bottom sheet, starting from the programme when given; with
    // update, saving changes that programme, otherwise it creates one and the form starts again.
    BottomSheet* showAddProgrammeWidget(std::optional<Programme> programme = std::nullopt, bool update = false);
    // Marks the programme; on a mobile-wide window it also opens its detail.
    void selectProgramme(const Programme& programme);
    // Asks "Supprimer le programme"; the mark goes once the deletion has succeeded.
    QCoro::Task<> confirmDeleteProgramme(const Programme& programme);

    const std::optional<QString>& searchText() const { return m_searchText; }
    const QString& listKey() const { return m_listKey; }
    const std::optional<Programme>& selected() const { return m_selected; }
    // The list query of the current search.
    docdb::Query listQuery() const;

    FormTextField* searchField() const { return m_searchField; }
    // The table, or the card list on a mobile-wide window; the other one is null.
    ProgrammeDesktopTable* table() const { return m_table; }
    PaginatedListView* cardList() const { return m_cardList; }
    // Shown only to those who may add and edit programmes.
    QAbstractButton* addButton() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Validates, writes and reports; the form stays as typed when the write fails.
    static QCoro::Task<> saveProgramme(QPointer<ProgrammeFormSheet> sheet, std::optional<Programme> programme);
    // Deletes and reports a failure; on success, clears the page's mark of it (when a page is given).
    static QCoro::Task<> deleteProgramme(Programme programme, QPointer<ProgrammePage> page);

    void onSearchChanged(const QString& text);
    void rebuildList();
    void setSelected(std::optional<Programme> programme);
    void showDetail(const Programme& programme);
    QWidget* createTile(const docdb::DocumentSnapshot& document, QWidget* parent);

    std::optional<QString> m_searchText;
    QString m_listKey;
    std::optional<Programme> m_selected;
    FormTextField* m_searchField = nullptr;
    QVBoxLayout* m_listArea = nullptr;
    ProgrammeDesktopTable* m_table = nullptr;
    PaginatedListView* m_cardList = nullptr;
    FloatingAddButton* m_addButton = nullptr;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
