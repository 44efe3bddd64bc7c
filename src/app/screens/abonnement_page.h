#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/abonnement.h"
#include "models/membre.h"
#include "models/programme.h"
#include "services/role_permission_service.h"
#include "services/sport_tarif_service.h"

class AbonnementFormSheet;
class Form;
class QAbstractButton;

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
};

// The subscriptions page: sells, renews and deletes subscriptions.
class AbonnementPage : public QWidget, public AbonnementPageState {
    Q_OBJECT
public:
    explicit AbonnementPage(QWidget* parent = nullptr);
    ~AbonnementPage() override;

    // Every programme, in the order read; the sale form offers these.
    QList<Programme> programmes;

    void refreshList() override;
    QCoro::Task<> getProgrammes() override;
    QCoro::Task<> showAddAbonnementWidget() override;

    // The rows' handlers: "Modifier" of a running subscription, and deletion. Both copy the
    // subscription before they first suspend.
    QCoro::Task<> updateAbonnement(const Abonnement& ligne);
    QCoro::Task<> confirmDeleteAbonnement(const Abonnement& ligne);

    const QString& listKey() const { return m_listKey; }
    bool loading() const { return m_loading; }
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

    AbonnementFormSheet* createUserForm(
        std::optional<Abonnement> abonnement, std::optional<Membre> membre, QString uuid, EcritureCarte ecrire);
    QCoro::Task<> handleSubscription(QPointer<AbonnementFormSheet> sheet, QString uuid, EcritureCarte ecrire);
    static QCoro::Task<bool> confirmSave(Abonnement abonnement, AbonnementTarifCalcule tarif);
    static QCoro::Task<> handleExistingSubscription(
        Abonnement abonnement, QVariantMap values, Programme programme, AbonnementTarifCalcule tarif);
    static QCoro::Task<bool> createNewSubscription(QVariantMap values, QString uuid, Programme programme,
        AbonnementTarifCalcule tarif, std::optional<Membre> membre);
    static void ecrireCarte(const CarteAEcrire& carte);

    void placeAddButton();
    void updateAddButton();

    QString m_listKey;
    bool m_loading = true;
    QAbstractButton* m_addButton;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
