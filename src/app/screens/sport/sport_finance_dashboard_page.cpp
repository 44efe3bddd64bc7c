/*
 * Shows a finance report for a chosen period and filters, behind a reporting permission. The
 * constructor builds the period bar and an empty zone; appliquerDroit shows either the refusal
 * text or the dashboard and starts the first load once the user is allowed. Every preset, custom
 * period, filter change or refresh goes through _recharger, which numbers the request, shows a
 * spinner and starts attendre; only the reply still bearing the latest number is drawn, and
 * montrer swaps it into the zone. The last report received feeds the exports, the goal editor and
 * a redraw when the window crosses the width that changes the column count.
 */
#include "screens/sport/sport_finance_dashboard_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "models/model_support.h"
#include "screens/sport/sport_finance_dashboard_sections.h"
#include "screens/sport/sport_finance_objectif_card.h"
#include "services/sport_finance_export_service.h"
#include "services/sport_finance_objectif_service.h"
#include "services/sport_finance_service.h"
#include "theme.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "utils/hex_color.h"
#include "widgets/choice_chips.h"
#include "widgets/circular_progress.h"
#include "widgets/loading_indicator.h"
#include "widgets/pickers.h"
#include "widgets/sport/sport_finance_charts.h"
#include "widgets/text_labels.h"

namespace {

// Window width from which the report is laid out in columns side by side.
constexpr int kLargeur = 900;
const QString kTout = QStringLiteral("Tout");

// One loader for the whole process, empty by default; once set through setChargeur it replaces the
// service call for every page.
SportFinanceDashboardPage::Chargeur& chargeur()
{
    static SportFinanceDashboardPage::Chargeur instance;
    return instance;
}

QCoro::Task<SportFinanceReport> charger(Periode periode, QString programme, QString paiement)
{
    // An empty std::function tests false, so the service is used unless a loader was set.
    if (chargeur())
        return chargeur()(periode, programme, paiement);
    return SportFinanceService::load(periode, programme, paiement);
}

QLabel* centre(const QString& texte, QWidget* parent = nullptr)
{
    auto* label = new QLabel(texte, parent);
    // Plain text so error messages and labels are shown literally, never as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

void SportFinanceDashboardPage::setChargeur(Chargeur c)
{
    chargeur() = std::move(c);
}

// A new page starts on the current month's preset with both filters on "Tout".
SportFinanceDashboardPage::SportFinanceDashboardPage(QWidget* parent) :
    QWidget(parent),
    m_periode(SportFinanceService::preset(SportFinancePreset::mois)),
    m_preset(SportFinancePreset::mois),
    m_filtreProgramme(kTout),
    m_filtrePaiement(kTout),
    m_refus(
        centre(QStringLiteral("Les chiffres de la salle sont réservés aux managers et aux administrateurs."), this)),
    m_tableau(new QWidget(this))
{
    setObjectName(QStringLiteral("sportFinanceDashboardPage"));
    m_refus->setObjectName(QStringLiteral("refus"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_refus);
    layout->addWidget(m_tableau);

    auto* tableau = new QVBoxLayout(m_tableau);
    tableau->setContentsMargins(0, 0, 0, 0);
    tableau->setSpacing(0);
    tableau->addWidget(construireBarre());
    m_zoneLayout = new QVBoxLayout;
    m_zoneLayout->setContentsMargins(0, 0, 0, 0);
    tableau->addLayout(m_zoneLayout, 1);

    // The right can change with the role cache while the page lives.
    QPointer<SportFinanceDashboardPage> self(this);
    // The listener holds a QPointer, so a call after the page is gone does nothing; the destructor
    // also removes it.
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (self)
            self->appliquerDroit();
    });
    // Applied once now for the role state at construction.
    appliquerDroit();
}

SportFinanceDashboardPage::~SportFinanceDashboardPage()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

void SportFinanceDashboardPage::appliquerDroit()
{
    const bool autorise = MakeForm::currentUserCan(UserAction::consulterLesRapports);
    m_refus->setVisible(!autorise);
    m_tableau->setVisible(autorise);
    // m_charge makes the first load happen only the first time the user is allowed; later role
    // changes only switch which widget is visible.
    if (autorise && !m_charge) {
        m_charge = true;
        _recharger();
    }
}

QWidget* SportFinanceDashboardPage::construireBarre()
{
    auto* barre = new QWidget(m_tableau);
    barre->setObjectName(QStringLiteral("barrePeriode"));
    auto* layout = new QVBoxLayout(barre);
    layout->setContentsMargins(20, 12, 20, 8);
    auto* ligne = new QHBoxLayout;
    // On a narrow window the period gives way to the buttons: cut, whole in its tooltip.
    m_libelle = new ElidedLabel(financedashboard::libellePeriode(m_periode), barre);
    m_libelle->setObjectName(QStringLiteral("libellePeriode"));
    m_libelle->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold;"));
    ligne->addWidget(m_libelle, 1);

    m_personnalise = new QPushButton(QStringLiteral("Personnalisé"), barre);
    m_personnalise->setObjectName(QStringLiteral("personnalise"));
    m_personnalise->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_personnalise->setFlat(true);
    theme::setLabelColor(m_personnalise);
    m_personnalise->setCursor(Qt::PointingHandCursor);
    // The coroutine is started and not awaited; it runs on its own until the dialog closes.
    connect(m_personnalise, &QPushButton::clicked, this, [this] { _choisirPeriode(); });
    ligne->addWidget(m_personnalise);

    m_actualiser = new QToolButton(barre);
    m_actualiser->setObjectName(QStringLiteral("actualiser"));
    m_actualiser->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_actualiser->setToolTip(QStringLiteral("Actualiser"));
    m_actualiser->setAutoRaise(true);
    connect(m_actualiser, &QToolButton::clicked, this, [this] { _recharger(); });
    ligne->addWidget(m_actualiser);

    m_exporter = new QToolButton(barre);
    m_exporter->setObjectName(QStringLiteral("exporter"));
    m_exporter->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    m_exporter->setToolTip(QStringLiteral("Exporter"));
    m_exporter->setAutoRaise(true);
    m_exporter->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_exporter);
    const QList<QPair<QString, QString>> entrees { { QStringLiteral("Exporter Excel"), QStringLiteral("excel") },
        { QStringLiteral("Aperçu PDF"), QStringLiteral("pdf") },
        { QStringLiteral("Imprimer PDF"), QStringLiteral("print") } };
    for (const auto& [texte, valeur] : entrees) {
        QAction* action = menu->addAction(texte);
        action->setData(valeur);
        // Each action's lambda holds its own copy of the choice sent to _exporter.
        const QString choix = valeur;
        connect(action, &QAction::triggered, this, [this, choix] { _exporter(choix); });
    }
    m_exporter->setMenu(menu);
    ligne->addWidget(m_exporter);
    layout->addLayout(ligne);

    m_chips = new ChoiceChips({ { int(SportFinancePreset::aujourdhui), QStringLiteral("Aujourd'hui") },
                                  { int(SportFinancePreset::semaine), QStringLiteral("Semaine") },
                                  { int(SportFinancePreset::mois), QStringLiteral("Mois") },
                                  { int(SportFinancePreset::trimestre), QStringLiteral("Trimestre") },
                                  { int(SportFinancePreset::annee), QStringLiteral("Année") } },
        false);
    m_chips->setObjectName(QStringLiteral("presets"));
    m_chips->setSelected(int(SportFinancePreset::mois));
    // The chips carry the preset enum as an int, converted back here.
    connect(m_chips, &ChoiceChips::chosen, this,
        [this](const QVariant& value) { _appliquerPreset(SportFinancePreset(value.toInt())); });
    auto* defilement = new QScrollArea(barre);
    defilement->setObjectName(QStringLiteral("presetsScroll"));
    defilement->setWidget(m_chips);
    defilement->setWidgetResizable(true);
    defilement->setFrameShape(QFrame::NoFrame);
    defilement->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    defilement->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Room for the scroll bar under the chips when they scroll.
    defilement->setFixedHeight(m_chips->sizeHint().height() + defilement->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(defilement);
    return barre;
}

void SportFinanceDashboardPage::_recharger()
{
    // Each request gets a new number. Example: choosing Semaine then Mois quickly starts requests
    // 4 and 5; if 4 answers last, attendre sees m_numero is 5 and drops it.
    const quint64 numero = ++m_numero;
    m_enAttente = true;
    // The period label changes at once, before the figures arrive.
    m_libelle->setText(financedashboard::libellePeriode(m_periode));
    auto* attente = new QWidget;
    auto* layout = new QVBoxLayout(attente);
    layout->addWidget(new CircularProgress(attente), 0, Qt::AlignCenter);
    montrer(attente);
    // Not awaited: the reply is handled by attendre itself.
    attendre(numero, m_periode, m_filtreProgramme, m_filtrePaiement);
}

QCoro::Task<> SportFinanceDashboardPage::attendre(quint64 numero, Periode periode, QString programme, QString paiement)
{
    QPointer<SportFinanceDashboardPage> self(this);
    std::optional<SportFinanceReport> rapport;
    QString erreur;
    try {
        // Period and filters were passed by value, so later changes on the page do not alter this
        // request.
        rapport = co_await charger(periode, programme, paiement);
    } catch (...) {
        erreur = errorText(std::current_exception());
    }
    // Only the answer to the latest request is drawn.
    if (!self || numero != m_numero)
        co_return;
    m_enAttente = false;
    // Any exception leaves rapport empty; the error replaces the zone, but m_dernierRapport keeps
    // the previous report for exports and resizes.
    if (!rapport) {
        auto* label = centre(QStringLiteral("Erreur : ") + erreur);
        label->setObjectName(QStringLiteral("erreurRapport"));
        montrer(label);
        co_return;
    }
    m_dernierRapport = rapport;
    dessiner(*rapport);
}

void SportFinanceDashboardPage::montrer(QWidget* contenu)
{
    // deleteLater, not delete: montrer can run from a slot inside the current content, such as a
    // filter combo of the drawn report, whose widget must outlive its own signal.
    if (m_courant)
        m_courant->deleteLater();
    m_courant = contenu;
    // Stretch 1 so the content fills the zone below the bar.
    m_zoneLayout->addWidget(contenu, 1);
    contenu->show();
}

bool SportFinanceDashboardPage::large() const
{
    // Measured on the top-level window, not on the page.
    return window()->width() >= kLargeur;
}

void SportFinanceDashboardPage::dessiner(const SportFinanceReport& r)
{
    using namespace financedashboard;
    ++m_dessins;
    // Remembered so resizeEvent redraws only when the column count would change.
    m_dessineLarge = large();
    auto* defilement = new QScrollArea;
    defilement->setObjectName(QStringLiteral("rapport"));
    defilement->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    defilement->setWidgetResizable(true);
    defilement->setFrameShape(QFrame::NoFrame);
    auto* contenu = new QWidget;
    auto* layout = new QVBoxLayout(contenu);
    layout->setContentsMargins(20, 8, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(filtresBar(r));
    // The card's callback edits the report as drawn here, even after a newer report replaced it.
    const SportFinanceReport copie = r;
    QPointer<SportFinanceDashboardPage> self(this);
    layout->addWidget(objectifCard(r, [self, copie] {
        if (self)
            self->_editerObjectif(copie);
    }));
    // The banner appears only when variation returns a value for this report.
    if (const std::optional<Variation> v = variation(r))
        layout->addWidget(banniereVariation(*v));
    layout->addWidget(kpiGrid(r, m_dessineLarge));
    layout->addWidget(titreSection(QStringLiteral("Exploitation (tous abonnements)")));
    layout->addWidget(exploitationRow(r, m_dessineLarge));
    layout->addWidget(titreSection(QStringLiteral("Évolution des encaissements")));
    // The evolution chart uses daily or monthly totals depending on the period.
    const bool quotidien = evolutionQuotidienne(r.periode());
    layout->addWidget(new SportFinanceEvolutionChart(quotidien ? r.parJour() : r.parMois(), quotidien));
    layout->addWidget(titreSection(QStringLiteral("Répartitions")));
    auto* pies = new QWidget;
    // Pies side by side on a wide window, stacked on a narrow one.
    QBoxLayout* piesLayout = m_dessineLarge ? static_cast<QBoxLayout*>(new QHBoxLayout(pies))
                                            : static_cast<QBoxLayout*>(new QVBoxLayout(pies));
    piesLayout->setContentsMargins(0, 0, 0, 0);
    piesLayout->setSpacing(12);
    piesLayout->addWidget(new SportFinancePieSection(QStringLiteral("Par moyen de paiement"), r.parMoyenPaiement()), 1);
    piesLayout->addWidget(new SportFinancePieSection(QStringLiteral("Par type de période"), r.parTypePeriode()), 1);
    layout->addWidget(pies);
    layout->addWidget(new SportFinanceBreakdownList(
        QStringLiteral("Chiffre d'affaires par programme"), r.topProgrammes(), r.ventesParProgramme()));
    layout->addWidget(titreSection(QStringLiteral("Composition du chiffre d'affaires")));
    layout->addWidget(compositionCa(r));
    layout->addWidget(titreSection(QStringLiteral("Détail des ventes (%1)").arg(r.nombreLignes())));
    layout->addWidget(tableVentes(r));
    layout->addStretch();
    defilement->setWidget(contenu);
    montrer(defilement);
}

QWidget* SportFinanceDashboardPage::filtresBar(const SportFinanceReport& r)
{
    auto* barre = new QWidget;
    barre->setObjectName(QStringLiteral("filtres"));
    auto* layout = new QHBoxLayout(barre);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto champ = [&](const QString& label, const QStringList& choix, const QString& nom, const QString& filtre,
                           bool programme) {
        ComboBoxField::Options options;
        // A filter absent from this report's choices shows as "Tout" in its combo, while
        // m_filtreProgramme or m_filtrePaiement keep their value.
        options.initialValue = choix.contains(filtre) ? filtre : kTout;
        options.padding = QMargins(0, 0, 0, 0);
        QPointer<SportFinanceDashboardPage> self(this);
        // The other filter is read from the page when the change happens, not when the bar was
        // built.
        options.onChanged = [self, programme](const QString& valeur) {
            if (!self)
                return;
            if (programme)
                self->_changerFiltres(valeur, self->m_filtrePaiement);
            else
                self->_changerFiltres(self->m_filtreProgramme, valeur);
        };
        layout->addWidget(MakeForm::comboBox(label, choix, nom, options, barre), 1);
    };
    champ(QStringLiteral("Programme"), r.programmesDisponibles(), QStringLiteral("programme"), m_filtreProgramme, true);
    champ(QStringLiteral("Paiement"), r.paiementsDisponibles(), QStringLiteral("paiement"), m_filtrePaiement, false);
    // The reset button exists only while a filter differs from "Tout".
    if (m_filtreProgramme != kTout || m_filtrePaiement != kTout) {
        auto* reset = new QToolButton(barre);
        reset->setObjectName(QStringLiteral("reinitialiserFiltres"));
        reset->setText(QStringLiteral("✕"));
        reset->setToolTip(QStringLiteral("Réinitialiser les filtres"));
        reset->setAutoRaise(true);
        theme::setLabelColor(reset);
        connect(reset, &QToolButton::clicked, this, [this] { _changerFiltres(kTout, kTout); });
        layout->addWidget(reset);
    }
    return barre;
}

void SportFinanceDashboardPage::_changerFiltres(const QString& programme, const QString& paiement)
{
    m_filtreProgramme = programme;
    m_filtrePaiement = paiement;
    // Every filter change reloads, even when the values are unchanged.
    _recharger();
}

void SportFinanceDashboardPage::_appliquerPreset(SportFinancePreset preset)
{
    m_preset = preset;
    // Also called from the chips' own signal; selecting again keeps chips and preset in step.
    m_chips->setSelected(int(preset));
    m_periode = SportFinanceService::preset(preset);
    _recharger();
}

QCoro::Task<> SportFinanceDashboardPage::_choisirPeriode()
{
    QPointer<SportFinanceDashboardPage> self(this);
    // The picker allows a fixed first day up to a year after today.
    QPointer<DateRangePickerDialog> picker
        = new DateRangePickerDialog(QDate(2023, 1, 1), modelsupport::now().date().addDays(365), window());
    picker->setInitialRange(m_periode.debut, m_periode.fin);
    // Shared so the chosen range outlives both the connection and the dialog.
    auto choisi = std::make_shared<std::optional<Periode>>();
    connect(picker, &DateRangePickerDialog::rangeChosen, picker, [choisi](const QDate& debut, const QDate& fin) {
        *choisi = Periode { debut, fin };
    });
    picker->open();
    co_await qCoro(picker.data(), &QDialog::finished);
    if (picker)
        picker->deleteLater();
    // A cancelled dialog leaves choisi empty and nothing changes.
    if (!self || !*choisi)
        co_return;
    // A custom period matches no preset, so both the preset and the chip selection are cleared.
    m_preset.reset();
    m_chips->setSelected(QVariant());
    m_periode = **choisi;
    _recharger();
}

QCoro::Task<> SportFinanceDashboardPage::_exporter(QString choix)
{
    // The values come from the export menu's entries; any other than "excel" goes to the PDF path,
    // printing only for "print".
    if (choix == QLatin1String("excel"))
        co_await _exporterExcel();
    else
        co_await _exporterPdf(choix == QLatin1String("print"));
}

QCoro::Task<> SportFinanceDashboardPage::_exporterExcel()
{
    // Nothing has loaded yet, so there is nothing to export and no message.
    if (!m_dernierRapport)
        co_return;
    // Copied so a reload during the export does not change what is written.
    const SportFinanceReport rapport = *m_dernierRapport;
    LoadingScope chargement(m_exporter);
    std::optional<SportFinanceExcel> fichier;
    QString erreur;
    try {
        fichier = co_await SportFinanceExportService::exporterExcel(rapport);
    } catch (...) {
        erreur = errorText(std::current_exception());
    }
    // The button's busy state ends before any message opens.
    chargement.end();
    if (!fichier)
        MakeForm::errorMessage(erreur, QStringLiteral("Export"));
    else if (fichier->ouvert)
        MakeForm::successMessage(QStringLiteral("Le fichier a été généré et ouvert."), QStringLiteral("Export Excel"));
    else
        MakeForm::errorMessage(
            QStringLiteral("Le fichier a été généré mais n'a pas pu être ouvert : ") + fichier->chemin,
            QStringLiteral("Export Excel"), 8);
}

QCoro::Task<> SportFinanceDashboardPage::_exporterPdf(bool imprimer)
{
    if (!m_dernierRapport)
        co_return;
    const SportFinanceReport rapport = *m_dernierRapport;
    LoadingScope chargement(m_exporter);
    std::optional<QByteArray> document;
    QString erreur;
    try {
        document = co_await SportFinanceExportService::_genererPdf(rapport);
    } catch (...) {
        erreur = errorText(std::current_exception());
    }
    chargement.end();
    if (!document) {
        MakeForm::errorMessage(erreur, QStringLiteral("PDF"));
        co_return;
    }
    try {
        if (imprimer)
            co_await SportFinanceExportService::imprimerPdfBytes(*document);
        else
            co_await SportFinanceExportService::apercuPdfBytes(*document);
    } catch (...) {
        erreur = errorText(std::current_exception());
        // Emptied so the single check below reports the preview or print failure.
        document.reset();
    }
    if (!document)
        MakeForm::errorMessage(erreur, QStringLiteral("PDF"));
}

QCoro::Task<> SportFinanceDashboardPage::_editerObjectif(SportFinanceReport report)
{
    const QString titreNotice = QStringLiteral("Objectif");
    // Goals are stored per calendar month, read from the end of the period.
    if (!report.periodeUnSeulMoisCalendaire()) {
        MakeForm::errorMessage(
            QStringLiteral("Choisissez une période sur un seul mois calendaire (ex. « Mois »)."), titreNotice);
        co_return;
    }
    const int annee = report.periode().fin.year();
    const int mois = report.periode().fin.month();
    const std::optional<qint64> actuel = SportFinanceObjectifService::getObjectif(annee, mois);
    QPointer<SportFinanceDashboardPage> self(this);
    QPointer<SportFinanceObjectifDialog> dialogue
        = new SportFinanceObjectifDialog(financedashboard::titreObjectif(report.periode()), actuel, window());
    dialogue->setObjectName(QStringLiteral("objectifDialog"));
    dialogue->open();
    co_await qCoro(static_cast<QDialog*>(dialogue.data()), &QDialog::finished);
    // The dialog may already be gone when finished resumes the coroutine.
    if (!dialogue)
        co_return;
    // Read before deleteLater schedules the dialog's deletion.
    const SportFinanceObjectifDialog::Reponse reponse = dialogue->reponse();
    const QString texte = dialogue->champ()->text();
    dialogue->deleteLater();
    if (!self)
        co_return;
    if (reponse == SportFinanceObjectifDialog::Reponse::supprimer) {
        co_await ecrireObjectif(SportFinanceObjectifService::supprimerObjectif(annee, mois),
            QStringLiteral("Objectif supprimé."), titreNotice);
    } else if (reponse == SportFinanceObjectifDialog::Reponse::enregistrer) {
        bool ok = false;
        // Spaces are removed first: "1 500 000" gives 1500000, while zero, a negative amount or
        // text is refused.
        const qint64 valeur = QString(texte).remove(QLatin1Char(' ')).toLongLong(&ok);
        if (!ok || valeur <= 0) {
            MakeForm::errorMessage(QStringLiteral("Saisissez un montant valide en GNF."), titreNotice);
            co_return;
        }
        co_await ecrireObjectif(SportFinanceObjectifService::setObjectif(annee, mois, valeur),
            moneyFormat(valeur, QStringLiteral("GNF")), QStringLiteral("Objectif enregistré"));
    }
}

// The write starts when awaited here; any exception it throws becomes the error text shown.
QCoro::Task<> SportFinanceDashboardPage::ecrireObjectif(QCoro::Task<> ecriture, QString message, QString titre)
{
    QPointer<SportFinanceDashboardPage> self(this);
    QString erreur;
    try {
        co_await ecriture;
    } catch (...) {
        erreur = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    // A failed write shows its error and does not reload.
    if (!erreur.isEmpty()) {
        MakeForm::errorMessage(erreur, QStringLiteral("Objectif"));
        co_return;
    }
    // The card shows the change once the reloaded report arrives.
    _recharger();
    MakeForm::successMessage(message, titre);
}

void SportFinanceDashboardPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only a drawn report follows the window's width. Its layouts follow a width that keeps the
    // column count; another count rebuilds it, at the same scroll position.
    if (!m_dernierRapport || !m_courant || m_courant->objectName() != QLatin1String("rapport"))
        return;
    // Same column count: the existing layouts adapt without a rebuild.
    if (large() == m_dessineLarge)
        return;
    // The zone named "rapport" is always the scroll area made by dessiner.
    const int position = static_cast<QScrollArea*>(m_courant.data())->verticalScrollBar()->value();
    // Shown in place, the new report is laid out at once and its range holds the position.
    dessiner(*m_dernierRapport);
    // m_courant now points at the new scroll area, which receives the saved position.
    static_cast<QScrollArea*>(m_courant.data())->verticalScrollBar()->setValue(position);
}
