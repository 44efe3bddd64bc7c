#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "services/role_permission_service.h"
#include "services/sport_migration_service.h"
#include "services/sport_stats_service.h"

class AbonnementPage;
class QAbstractButton;
class QHBoxLayout;
class QMenu;
class QStackedWidget;
class QVBoxLayout;
class SportKpiCard;
class SportSidebar;

// The screen a signed-in user lands on: the sidebar, a header with the date, the user and the
// quick actions, and seven sections. Sections 0 to 2 (subscriptions, members, programmes) share
// a view under four key figures; sections 3 to 6 (finances, user accounts, own account,
// attendance) are pages created when first opened and kept. Once per run, after its first
// frame, the hub attaches the documents to the user's enterprise in the background.
class SportHubPage : public QWidget {
    Q_OBJECT
public:
    struct Section {
        QString title;
        QString subtitle;
    };
    static const std::array<Section, 7>& sections();
    // From these window widths: the header actions in the title row; the extended sidebar.
    static constexpr int kWideWidth = 960;
    static constexpr int kExtendedSidebarWidth = 1180;

    using AccueilLoader = std::function<QCoro::Task<SportAccueilSnapshot>()>;
    using Migration = std::function<QCoro::Task<SportMigrationResult>()>;
    // Replace the key-figures request and the attachment of the hubs created afterwards (tests);
    // none restores the services.
    static void setAccueilLoader(AccueilLoader loader);
    static void setMigration(Migration migration);
    // Whether this run has started the attachment; set once, never reset by the App.
    static bool syncSportEntrepriseFait();
    static void resetSyncSportEntrepriseForTests();

    explicit SportHubPage(QWidget* parent = nullptr);
    ~SportHubPage() override;

    int currentSection() const { return m_section; }
    int selectedTab() const;
    bool wide() const { return m_wide; }

    void _openSection(int index);
    void _focusAbonnements(const QString& statut);
    void _openNfcSubscription();
    void _reloadAccueil();
    QCoro::Task<> _syncSportEntrepriseSilencieux();

    // What the hub shows, for tests and screenshots.
    SportSidebar* sidebar() const { return m_sidebar; }
    QWidget* header() const { return m_header; }
    // The header actions, in order; their row is the title row when wide.
    QList<QAbstractButton*> headerActions() const;
    QAbstractButton* overflowButton() const { return m_overflow; }
    // The overflow menu while it is open.
    QMenu* overflowMenu() const;
    QList<SportKpiCard*> kpiCards() const { return m_kpis; }
    QWidget* kpiRow() const { return m_kpiRow; }
    QStackedWidget* content() const { return m_content; }
    QStackedWidget* tabs() const { return m_tabs; }
    AbonnementPage* abonnementPage() const;
    // The page of a section 3 to 6; null until it is opened.
    QWidget* sectionPage(int index) const;
    // "Lundi 14 décembre · " followed by the user's name.
    static QString subtitle(const QDate& date, const QString& nom);
    static QString _capitalize(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();
    QWidget* _buildHeader();
    QList<QAbstractButton*> _headerActions(QWidget* parent, bool compact);
    QAbstractButton* _overflowMenu(QWidget* parent);
    void openOverflowMenu();
    QWidget* _buildKpis();
    void showAccueil();
    QCoro::Task<> fetchAccueil();
    void _onRolesChanged();
    // The lists and figures after an attachment that changed documents.
    QCoro::Task<> reloadAfterAttachment();
    void onTabChanged(int tab);
    void afterNextFrame(std::function<void(AbonnementPage*)> step);
    void createSectionPage(int index);
    void placeLayout();

    int m_section = 0;
    bool m_wide = true;
    bool m_extended = true;
    bool m_firstFrameSeen = false;
    // A role change or an attachment's reload that came while the hub was covered.
    bool m_redrawPending = false;
    bool m_reloadPending = false;
    // The newest figures request, and the latest answer held.
    int m_accueilRequests = 0;
    bool m_accueilPending = false;
    std::optional<SportAccueilSnapshot> m_accueil;
    QPointer<AbonnementPage> m_abonnementState;
    std::array<QPointer<QWidget>, 4> m_pages;
    RolePermissionService::ListenerId m_rolesListener = 0;

    QHBoxLayout* m_row = nullptr;
    QVBoxLayout* m_main = nullptr;
    SportSidebar* m_sidebar = nullptr;
    QWidget* m_header = nullptr;
    QAbstractButton* m_overflow = nullptr;
    QPointer<QMenu> m_menu;
    QStackedWidget* m_content = nullptr;
    QStackedWidget* m_tabs = nullptr;
    QWidget* m_kpiRow = nullptr;
    QList<SportKpiCard*> m_kpis;
    QList<QAbstractButton*> m_actions;
};
