#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "models/sport_finance_report.h"

class QLineEdit;
class QPushButton;

namespace financedashboard {

// "Objectif " + the French month name of the period's end + " " + its year.
QString titreObjectif(const Periode& periode);
// The month's target against the period's revenue, or the hint outside one calendar month.
QWidget* objectifCard(const SportFinanceReport& report, std::function<void()> onEditer);

} // namespace financedashboard

// Sets, changes or removes the month's target. Closing it other than by a button is "Annuler".
class SportFinanceObjectifDialog : public QDialog {
    Q_OBJECT
public:
    enum class Reponse { annuler, enregistrer, supprimer };

    SportFinanceObjectifDialog(const QString& titre, std::optional<qint64> actuel, QWidget* parent = nullptr);
    Reponse reponse() const { return m_reponse; }
    QLineEdit* champ() const { return m_champ; }
    QPushButton* boutonSupprimer() const { return m_supprimer; }
    QPushButton* boutonAnnuler() const { return m_annuler; }
    QPushButton* boutonEnregistrer() const { return m_enregistrer; }

private:
    void repondre(Reponse reponse);
    Reponse m_reponse = Reponse::annuler;
    QLineEdit* m_champ;
    QPushButton* m_supprimer = nullptr;
    QPushButton* m_annuler;
    QPushButton* m_enregistrer;
};
