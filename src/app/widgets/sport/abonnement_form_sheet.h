#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/abonnement.h"
#include "models/membre.h"
#include "models/programme.h"
#include "services/sport_tarif_service.h"

class AbonnementDureeField;
class ChoiceField;
class ComboBoxField;
class Form;
class FormTextField;
class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The entry form of one sale or renewal, shown in a bottom sheet. It recomputes the price
// breakdown on every change and hands itself to onSubmit from its footer button; it writes
// nothing.
class AbonnementFormSheet : public QWidget {
    Q_OBJECT
public:
    using Submit = std::function<void(Form* form)>;

    AbonnementFormSheet(QString uuid, QList<Programme> programmes, Submit onSubmit,
        std::optional<Abonnement> abonnement = std::nullopt, std::optional<Membre> membre = std::nullopt,
        QWidget* parent = nullptr);

    // The fee a new sale charges for what the fee box holds: the box's amount from 1 up, else
    // the programme's default fee (40000 when it has none). Shown and stored alike.
    static qint64 fraisFacture(qint64 saisi, const Programme& programme);

    Form* form() const { return m_form; }
    bool renouvellement() const { return m_abonnement.has_value(); }
    const std::optional<AbonnementTarifCalcule>& calcul() const { return m_calcul; }
    const std::optional<Programme>& programme() const { return m_programme; }
    int quantite() const { return m_quantite; }
    QPushButton* submitButton() const { return m_submit; }
    AbonnementDureeField* dureeField() const { return m_duree; }
    QLabel* totalLabel() const { return m_total; }
    QLabel* footerLine() const { return m_footerLine; }

private:
    QWidget* buildHeader();
    QWidget* section(const QString& title);
    QBoxLayout* pair(QWidget* first, QWidget* second);
    void buildRemiseBox();

    void recalculer();
    void choisirProgramme(const QString& id);
    void fixerQuantite(int quantite);
    void saisirFrais(const QString& text);
    void changerRemiseType(RemiseManuelleType type);
    void saisirRemise(const QString& text);
    void redraw();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_uuid;
    QList<Programme> m_programmes;
    Submit m_onSubmit;
    std::optional<Abonnement> m_abonnement;
    std::optional<Membre> m_membre;

    std::optional<Programme> m_programme;
    int m_quantite = 1;
    qint64 m_frais = 0;
    RemiseManuelleType m_remiseType = RemiseManuelleType::aucune;
    qint64 m_remiseValeur = 0;
    std::optional<AbonnementTarifCalcule> m_calcul;

    Form* m_form;
    QVBoxLayout* m_formLayout = nullptr;
    QList<QBoxLayout*> m_pairs;
    ComboBoxField* m_programmeField = nullptr;
    AbonnementDureeField* m_duree = nullptr;
    FormTextField* m_fraisField = nullptr;
    ChoiceField* m_remiseTypeField = nullptr;
    QLabel* m_remiseAide = nullptr;
    QWidget* m_remiseHolder = nullptr;
    FormTextField* m_remiseField = nullptr;
    QWidget* m_summaryHolder = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_footerLine = nullptr;
    QPushButton* m_submit = nullptr;
};

// The panel that asks for the member's card while a sale waits for a read.
class AbonnementScanWait : public QWidget {
    Q_OBJECT
public:
    explicit AbonnementScanWait(std::function<void()> onContinuerSansCarte, QWidget* parent = nullptr);
};
