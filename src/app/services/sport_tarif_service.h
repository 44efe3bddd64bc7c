#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "models/programme.h"
#include "platform/docdb/value.h"

enum class SportPeriodeType { journalier, hebdomadaire, mensuel };
enum class RemiseManuelleType { aucune, fixe, pourcentage };

class SportTarifService;

// The price breakdown of one sale or renewal; built only by SportTarifService::calculer.
class AbonnementTarifCalcule {
public:
    SportPeriodeType typePeriode() const { return m_typePeriode; }
    qint64 quantite() const { return m_quantite; }
    qint64 prixUnitaire() const { return m_prixUnitaire; }
    qint64 prixMensuel() const { return m_prixUnitaire; }
    qint64 reduction() const { return m_reduction; }
    qint64 remiseMontant() const { return m_reduction; }
    RemiseManuelleType remiseType() const { return m_remiseType; }
    qint64 remiseValeur() const { return m_remiseValeur; }
    qint64 montantAbonnement() const { return m_montantAbonnement; }
    qint64 fraisInscription() const { return m_fraisInscription; }
    qint64 montantTotal() const { return m_montantTotal; }
    const QDateTime& debut() const { return m_debut; }
    const QDateTime& fin() const { return m_fin; }
    const QString& libelleDuree() const { return m_libelleDuree; }
    const QString& libelleRemise() const { return m_libelleRemise; }

private:
    friend class SportTarifService;
    AbonnementTarifCalcule() = default;

    SportPeriodeType m_typePeriode = SportPeriodeType::mensuel;
    qint64 m_quantite = 1;
    qint64 m_prixUnitaire = 0;
    qint64 m_reduction = 0;
    RemiseManuelleType m_remiseType = RemiseManuelleType::aucune;
    qint64 m_remiseValeur = 0;
    qint64 m_montantAbonnement = 0;
    qint64 m_fraisInscription = 0;
    qint64 m_montantTotal = 0;
    QDateTime m_debut;
    QDateTime m_fin;
    QString m_libelleDuree;
    QString m_libelleRemise;
};

// Price rules of a sale or renewal, and the tolerant readers of periods, discounts and amounts.
class SportTarifService {
public:
    SportTarifService() = delete;

    // "Journalier", "Hebdomadaire", "Mensuel": the label stored in documents.
    static QString label(SportPeriodeType type);
    static QString unite(SportPeriodeType type, bool plusieurs);
    // "aucune", "fixe", "pourcentage": the name stored under `remiseType`.
    static QString nom(RemiseManuelleType type);

    static SportPeriodeType parseType(const QString& text);
    static RemiseManuelleType parseRemise(const docdb::Value& value);
    static qint64 parseQuantite(const docdb::Value& value, qint64 defaut = 1);
    static qint64 parseMontant(const docdb::Value& value);

    // The end being extended when it lies after now, else now (local time).
    static QDateTime debutEffectif(const std::optional<QDateTime>& finActuelle);
    static QDateTime dateFinPour(const QDateTime& debut, qint64 n, SportPeriodeType type);
    static QString libelleDuree(SportPeriodeType type, qint64 n);

    static AbonnementTarifCalcule calculer(const QDateTime& debut, qint64 fraisInscription, const Programme& programme,
        qint64 quantite, RemiseManuelleType remiseType, qint64 remiseValeur);

    // The fields of a new subscription document, keys in their stored order.
    static docdb::Map donneesAbonnement(const docdb::Map& membre, const QString& moyenPaiement,
        const docdb::Map& programme, const AbonnementTarifCalcule& tarif);
    // The update of a renewed subscription: new end, programme and payment method, and one
    // more payment record appended to `encaissements`.
    static docdb::Map donneesRenouvellement(
        const AbonnementTarifCalcule& tarif, const Programme& programme, const QString& moyenPaiement);
};
