#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/clock.h"
#include "models/abonnement.h"
#include "models/membre.h"
#include "models/programme.h"
#include "services/role_permission_service.h"
#include "services/sport_stats_service.h"
#include "services/sport_tarif_service.h"
#include "widgets/form_fields.h"

class AbonnementDesktopTable;
class AbonnementFormSheet;
class BottomSheet;
class FloatingAddButton;
class Form;
class PaginatedListView;
class QAbstractButton;
class QProgressBar;
class QVBoxLayout;
class SportFilterBar;

// What the hub calls on the subscriptions page through its handle.
class AbonnementPageState {
public:
    virtual ~AbonnementPageState() = default;
    // A new list identity (the list starts again from its first page) and fresh statistics.
    virtual void refreshList() = 0;
    // Reads every programme; applied only while the page exists.
    virtual QCoro::Task<> getProgrammes() = 0;
    // Opens a sale; ends when its sheet has closed and its card operation has ended.
    virtual QCoro::Task<> showAddAbonnementWidget() = 0;
    // Sets the status filter ("Actif", "Finissant bientôt", ...); the list starts again from its
    // first page and the statistics follow.
    virtual void applyStatusFilter(const QString& statut) = 0;
};

// The subscriptions page: the list with its search and filters, the key figures, and the sale,
// renewal and deletion of subscriptions.
class AbonnementPage : public QWidget, public AbonnementPageState {
    Q_OBJECT
public:
    using StatsLoader = std::function<QCoro::Task<QList<SportStatCarte>>(
        std::optional<Periode> periode, QString search, QString moyenPaiement, QString statut)>;
    static constexpr int kCardsPageSize = 15;
    static constexpr std::chrono::milliseconds kSearchPause { 350 };

    explicit AbonnementPage(QWidget* parent = nullptr);
    ~AbonnementPage() override;

    // Replaces the statistics call of the pages created afterwards (tests); none restores
    // SportStatsService::load.
    static void setStatsLoader(StatsLoader loader);

    // Every programme, in the order read; the sale form offers these.
    QList<Programme> programmes;

    void refreshList() override;
    QCoro::Task<> getProgrammes() override;
    QCoro::Task<> showAddAbonnementWidget() override;
    void applyStatusFilter(const QString& statut) override;

    // The member's monthly attendance in a bottom sheet.
    BottomSheet* showPresence(const Membre& membre);
    // Asks for the key figures; only the answer to the newest request is applied.
    QCoro::Task<> fetchStats();

    // The rows' handlers: "Modifier" of a running subscription, and deletion. Both copy the
    // subscription before they first suspend.
    QCoro::Task<> updateAbonnement(const Abonnement& ligne);
    QCoro::Task<> confirmDeleteAbonnement(const Abonnement& ligne);

    const QString& listKey() const { return m_listKey; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& searchTerm() const { return m_search; }
    const std::optional<QString>& statut() const { return m_statut; }
    const std::optional<QString>& moyenPaiement() const { return m_paiement; }
    const std::optional<Periode>& periode() const { return m_periode; }
    const std::optional<QList<SportStatCarte>>& stats() const { return m_stats; }
    // The list query of the current filters.
    docdb::Query listQuery() const;

    SportFilterBar* filterBar() const { return m_filterBar; }
    QProgressBar* progressLine() const { return m_progress; }
    QWidget* statsRow() const { return m_statsRow; }
    // The table, or the card list on a mobile-wide window; the other one is null or hidden.
    AbonnementDesktopTable* table() const { return m_table; }
    PaginatedListView* cardList() const { return m_cardList; }
    // Shown only to users who may sell.
    QAbstractButton* addButton() const;

Q_SIGNALS:
    void listKeyChanged(const QString& key);
    void programmesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The member record a save leaves to be written on the card.
    struct CarteAEcrire {
        QDateTime fin;
        QString nom;
        QString prenom;
        std::optional<QString> telephone;
        QString uid;
    };
    using EcritureCarte = std::function<void(const CarteAEcrire&)>;

    // membreDeLaCarte: `membre` is the card's member, as the sale's opening read returned it.
    AbonnementFormSheet* createUserForm(std::optional<Abonnement> abonnement, std::optional<Membre> membre,
        QString uuid, EcritureCarte ecrire, bool membreDeLaCarte = false);
    QCoro::Task<> handleSubscription(
        QPointer<AbonnementFormSheet> sheet, QString uuid, EcritureCarte ecrire, std::optional<Membre> membreDeLaCarte);
    static QCoro::Task<bool> confirmSave(Abonnement abonnement, AbonnementTarifCalcule tarif);
    // A renewal form whose subscription ended before its save: the new sale's total and fee.
    static QCoro::Task<bool> confirmNouvelAbonnement(AbonnementTarifCalcule tarif);
    static QCoro::Task<> handleExistingSubscription(
        Abonnement abonnement, QVariantMap values, Programme programme, AbonnementTarifCalcule tarif);
    static QCoro::Task<bool> createNewSubscription(QVariantMap values, QString uuid, Programme programme,
        AbonnementTarifCalcule tarif, std::optional<Membre> membre, std::optional<Membre> membreDeLaCarte);
    static void ecrireCarte(const CarteAEcrire& carte);

    void buildLayout();
    void onSearchChanged(const QString& text);
    void clearSearch();
    // A change of search or filter: a new list identity, the loading flag and new statistics.
    void restart();
    void rebuildList();
    void showStats();
    QWidget* createTile(const docdb::DocumentSnapshot& document, QWidget* parent);
    std::optional<QString> effectiveStatut() const;
    std::optional<QString> effectivePaiement() const;

    QString m_listKey;
    bool m_loading = true;
    std::optional<QString> m_search;
    std::optional<QString> m_statut;
    std::optional<QString> m_paiement;
    std::optional<Periode> m_periode;
    std::optional<QList<SportStatCarte>> m_stats;
    int m_statsRequests = 0;
    std::unique_ptr<engine::TimerHandle> m_searchTimer;
    StatsLoader m_statsLoader;
    SportFilterBar* m_filterBar = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_statsRow = nullptr;
    QVBoxLayout* m_listArea = nullptr;
    AbonnementDesktopTable* m_table = nullptr;
    PaginatedListView* m_cardList = nullptr;
    FloatingAddButton* m_addButton;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
