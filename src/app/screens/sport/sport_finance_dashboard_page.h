#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/sport_finance_report.h"
#include "services/role_permission_service.h"

class ChoiceChips;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The finance section of the hub: a period, two filters, the revenue report and its exports.
class SportFinanceDashboardPage : public QWidget {
    Q_OBJECT
public:
    // What asks for a report; the finance service unless a test replaces it.
    using Chargeur = std::function<QCoro::Task<SportFinanceReport>(Periode, QString, QString)>;
    static void setChargeur(Chargeur chargeur);

    explicit SportFinanceDashboardPage(QWidget* parent = nullptr);
    ~SportFinanceDashboardPage() override;

    const Periode& periode() const { return m_periode; }
    std::optional<SportFinancePreset> preset() const { return m_preset; }
    const QString& filtreProgramme() const { return m_filtreProgramme; }
    const QString& filtrePaiement() const { return m_filtrePaiement; }
    const std::optional<SportFinanceReport>& dernierRapport() const { return m_dernierRapport; }
    // Whether a report is awaited.
    bool enAttente() const { return m_enAttente; }
    // How many reports have been drawn.
    int dessins() const { return m_dessins; }

    QLabel* libelle() const { return m_libelle; }
    ChoiceChips* chips() const { return m_chips; }
    QPushButton* boutonPersonnalise() const { return m_personnalise; }
    QToolButton* boutonActualiser() const { return m_actualiser; }
    QToolButton* boutonExporter() const { return m_exporter; }
    // What the report area shows now: the progress, the error text or the dashboard.
    QWidget* zone() const { return m_courant; }

    void _recharger();
    void _appliquerPreset(SportFinancePreset preset);
    QCoro::Task<> _choisirPeriode();
    void _changerFiltres(const QString& programme, const QString& paiement);
    // "excel", "pdf" or "print".
    QCoro::Task<> _exporter(QString choix);
    QCoro::Task<> _exporterExcel();
    QCoro::Task<> _exporterPdf(bool imprimer);
    QCoro::Task<> _editerObjectif(SportFinanceReport report);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void appliquerDroit();
    QWidget* construireBarre();
    // Awaits a write of the month's target, then reloads and shows the success notice.
    QCoro::Task<> ecrireObjectif(QCoro::Task<> ecriture, QString message, QString titre);
    QCoro::Task<> attendre(quint64 numero, Periode periode, QString programme, QString paiement);
    void montrer(QWidget* contenu);
    void dessiner(const SportFinanceReport& report);
    QWidget* filtresBar(const SportFinanceReport& report);
    bool large() const;

    Periode m_periode;
    std::optional<SportFinancePreset> m_preset;
    QString m_filtreProgramme;
    QString m_filtrePaiement;
    std::optional<SportFinanceReport> m_dernierRapport;
    quint64 m_numero = 0;
    bool m_enAttente = false;
    bool m_charge = false;
    int m_dessins = 0;
    bool m_dessineLarge = false;

    QLabel* m_refus;
    QWidget* m_tableau;
    QLabel* m_libelle = nullptr;
    ChoiceChips* m_chips = nullptr;
    QPushButton* m_personnalise = nullptr;
    QToolButton* m_actualiser = nullptr;
    QToolButton* m_exporter = nullptr;
    QVBoxLayout* m_zoneLayout = nullptr;
    QPointer<QWidget> m_courant;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
