#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

#include "models/abonnement.h"

// The period shortcuts of the finance dashboard, in their order.
enum class SportFinancePreset { aujourdhui, semaine, mois, trimestre, annee };

// One cashing event: a new sale, or one payment record of a renewal.
struct SportFinanceLigne {
    QString id; // the document id; for a payment, "<id>-<payment date in ms>"
    QDateTime date; // local time
    QString membre;
    QString programme;
    QString typePeriode;
    QString moyenPaiement;
    qint64 montantAbonnement = 0;
    qint64 fraisInscription = 0; // 0 for a renewal payment
    qint64 reduction = 0;
    qint64 montantTotal = 0;
    qint64 dureeUnites = 1;
};

// Amounts by key, keeping the order in which the keys first appeared.
class SportFinanceTotaux {
public:
    using Entree = QPair<QString, qint64>;

    void ajouter(const QString& cle, qint64 montant);
    qint64 value(const QString& cle) const; // 0 when absent
    bool contains(const QString& cle) const { return m_index.contains(cle); }
    const QList<Entree>& entrees() const { return m_entrees; }
    qsizetype size() const { return m_entrees.size(); }
    bool isEmpty() const { return m_entrees.isEmpty(); }

private:
    QList<Entree> m_entrees;
    QHash<QString, qsizetype> m_index;
};

// The revenue report of one period; set once at construction, never changed afterwards.
class SportFinanceReport {
public:
    struct Donnees {
        Periode periode;
        qint64 chiffreAffaires = 0;
        qint64 montantAbonnements = 0;
        qint64 fraisInscription = 0;
        qint64 reductions = 0;
        qint64 nombreVentes = 0;
        qint64 panierMoyen = 0;
        qint64 nouveauxMembres = 0;
        qint64 renouvellements = 0;
        std::optional<qint64> caPeriodePrecedente;
        qint64 abonnementsActifs = 0;
        qint64 expirent7j = 0;
        qint64 expires = 0;
        qint64 valeurActifs = 0;
        SportFinanceTotaux parMoyenPaiement;
        SportFinanceTotaux parTypePeriode;
        SportFinanceTotaux parProgramme;
        SportFinanceTotaux ventesParProgramme;
        SportFinanceTotaux parJour; // "yyyyMMdd"
        SportFinanceTotaux parMois; // "yyyyMM"
        QList<SportFinanceLigne> lignes; // newest first; from load, only the first ones (see nombreLignes)
        // From load: how many lines the period holds in all, and the instant (ms since the epoch)
        // past which a later read of the others leaves out what was recorded since. Absent when
        // lignes holds every line.
        std::optional<qint64> nombreLignes;
        std::optional<qint64> luMs;
        QStringList programmesDisponibles;
        QStringList paiementsDisponibles;
        QString filtreProgramme;
        QString filtrePaiement;
        std::optional<qint64> objectifMensuel;
    };

    explicit SportFinanceReport(Donnees donnees) : m_d(std::move(donnees)) { }

    const Periode& periode() const { return m_d.periode; }
    qint64 chiffreAffaires() const { return m_d.chiffreAffaires; }
    qint64 montantAbonnements() const { return m_d.montantAbonnements; }
    qint64 fraisInscription() const { return m_d.fraisInscription; }
    qint64 reductions() const { return m_d.reductions; }
    qint64 nombreVentes() const { return m_d.nombreVentes; }
    qint64 panierMoyen() const { return m_d.panierMoyen; }
    qint64 nouveauxMembres() const { return m_d.nouveauxMembres; }
    qint64 renouvellements() const { return m_d.renouvellements; }
    std::optional<qint64> caPeriodePrecedente() const { return m_d.caPeriodePrecedente; }
    qint64 abonnementsActifs() const { return m_d.abonnementsActifs; }
    qint64 expirent7j() const { return m_d.expirent7j; }
    qint64 expires() const { return m_d.expires; }
    qint64 valeurActifs() const { return m_d.valeurActifs; }
    const SportFinanceTotaux& parMoyenPaiement() const { return m_d.parMoyenPaiement; }
    const SportFinanceTotaux& parTypePeriode() const { return m_d.parTypePeriode; }
    const SportFinanceTotaux& parProgramme() const { return m_d.parProgramme; }
    const SportFinanceTotaux& ventesParProgramme() const { return m_d.ventesParProgramme; }
    const SportFinanceTotaux& parJour() const { return m_d.parJour; }
    const SportFinanceTotaux& parMois() const { return m_d.parMois; }
    const QList<SportFinanceLigne>& lignes() const { return m_d.lignes; }
    // Every line's count, of which lignes() may hold only the first.
    qint64 nombreLignes() const { return std::max<qint64>(m_d.nombreLignes.value_or(0), m_d.lignes.size()); }
    bool lignesCompletes() const { return nombreLignes() <= m_d.lignes.size(); }
    std::optional<qint64> luMs() const { return m_d.luMs; }
    const QStringList& programmesDisponibles() const { return m_d.programmesDisponibles; }
    const QStringList& paiementsDisponibles() const { return m_d.paiementsDisponibles; }
    const QString& filtreProgramme() const { return m_d.filtreProgramme; }
    const QString& filtrePaiement() const { return m_d.filtrePaiement; }
    std::optional<qint64> objectifMensuel() const { return m_d.objectifMensuel; }

    // chiffreAffaires ÷ objectifMensuel within 0 … 2; none without a target above 0.
    std::optional<double> progressionObjectif() const;
    // parProgramme by amount, largest first, at most 8 entries.
    QList<SportFinanceTotaux::Entree> topProgrammes() const;
    bool periodeUnSeulMoisCalendaire() const { return unSeulMoisCalendaire(m_d.periode); }
    // Start and end in the same month of the same year: the periods that carry a monthly target.
    static bool unSeulMoisCalendaire(const Periode& periode);

private:
    Donnees m_d;
};
