#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/boutique.h"
#include "models/utilisateur.h"
#include "services/role_permission_service.h"

class BottomSheet;
class FormTextField;
class PaginatedListView;
class QAbstractButton;
class QHBoxLayout;
class ResetPasswordSheet;
class RolePermissionPage;
class UtilisateurDetail;
class UtilisateurFormSheet;
class UtilisateurTable;
namespace auth {
class Auth;
}

// The user accounts of a shop: a table or cards with a detail panel, searched by name or
// telephone, followed live. Accounts are added, edited, switched on or off, reset and deleted
// here by those who may manage users; a non-root user never manages a root account nor makes
// one.
class UtilisateurPage : public QWidget {
    Q_OBJECT
public:
    // How many times a creation starts again after an old sign-in account was removed.
    static constexpr int kCreationRetries = 1;

    explicit UtilisateurPage(Boutique boutique, QWidget* parent = nullptr);
    ~UtilisateurPage() override;

    const Boutique& boutique() const { return m_boutique; }

    // Follows the current user's enterprise in the role cache, then takes its role names.
    QCoro::Task<> loadRoles();
    const QStringList& roleNames() const { return m_roleNames; }

    const std::optional<QString>& searchText() const { return m_search; }
    QString listKey() const;
    bool tableMode() const { return m_tableMode; }
    const std::optional<Utilisateur>& selected() const { return m_selected; }
    const std::optional<QString>& pickedRole() const { return m_pickedRole; }

    FormTextField* searchField() const { return m_searchField; }
    QAbstractButton* viewToggle() const { return m_viewToggle; }
    QAbstractButton* rolesButton() const { return m_rolesButton; }
    QAbstractButton* addButton() const { return m_addButton; }
    // The table, or null while the cards are shown.
    UtilisateurTable* table() const { return m_table; }
    // The cards, or null while the table is shown.
    PaginatedListView* cardList() const { return m_cardList; }
    // The panel beside the cards, null on mobile widths and with the table.
    UtilisateurDetail* detailPanel() const { return m_detailPanel; }

    // Whether the signed-in user may manage that account: the right to manage users, and
    // root for a root account. Read anew on each call.
    static bool mayManage(const Utilisateur& utilisateur);
    static bool currentUserIsRoot();

    void select(const Utilisateur& utilisateur);
    // The selected user's detail in a sheet two thirds of the window high.
    BottomSheet* openUtilisateurModal();
    RolePermissionPage* openRoles();
    // Asks, writes the status, then tells the functions API; the switch shows the stored status
    // after a refusal.
    QCoro::Task<> toggleStatus(Utilisateur utilisateur, std::optional<bool> status);
    BottomSheet* showResetPasswordDialog(const Utilisateur& utilisateur);
    QCoro::Task<> confirmDelete(Utilisateur utilisateur);

    // The account form: a new account without a user, an edit with update.
    BottomSheet* showAddUtilisateurWidget(std::optional<Utilisateur> utilisateur = std::nullopt, bool update = false);
    // Saves the form's values; true when saved (the sheet, if given, is then closed).
    QCoro::Task<bool> submitForm(QVariantMap values, QString fullNumber, bool update,
        std::optional<Utilisateur> utilisateur, QPointer<UtilisateurFormSheet> sheet = {});
    // Removes the sign-in account of that address through the web API, else the functions API.
    static QCoro::Task<bool> deleteUser(QString address);
    // The second sign-in instance, on which accounts are created.
    static auth::Auth& createUserApp();
    static QString generateUniqueCode();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class ListMode { table, cardsWithDetail, cardsAlone };

    void onRoles();
    void readRights();
    void redraw();
    void rebuildList();
    ListMode wantedMode() const;
    UtilisateurDetail* createUserDetail(QWidget* parent);
    void refreshDetails();
    void placeAddButton();
    void onSearchChanged(const QString& text);
    QWidget* createCard(const docdb::DocumentSnapshot& document, QWidget* parent);
    QCoro::Task<> resetPassword(QPointer<ResetPasswordSheet> sheet, Utilisateur utilisateur);

    Boutique m_boutique;
    QStringList m_roleNames;
    std::optional<QString> m_search;
    std::optional<Utilisateur> m_selected;
    std::optional<QString> m_pickedRole;
    bool m_tableMode = true;
    bool m_canManage = false;
    bool m_canEditRoles = false;
    bool m_isRoot = false;
    std::optional<ListMode> m_mode;

    QAbstractButton* m_viewToggle = nullptr;
    QAbstractButton* m_rolesButton = nullptr;
    FormTextField* m_searchField = nullptr;
    QHBoxLayout* m_listArea = nullptr;
    UtilisateurTable* m_table = nullptr;
    PaginatedListView* m_cardList = nullptr;
    UtilisateurDetail* m_detailPanel = nullptr;
    QAbstractButton* m_addButton = nullptr;
    QList<QPointer<UtilisateurDetail>> m_details;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
