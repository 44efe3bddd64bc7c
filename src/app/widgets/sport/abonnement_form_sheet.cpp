/*
 * Builds the bottom-sheet form for a new subscription sale or a renewal, and the panel that waits
 * for a member card before a sale. The form keeps the chosen programme, quantity, fee and discount
 * as plain members. Each field's change handler updates one of them and calls recalculer, which
 * asks SportTarifService for a new price breakdown and then redraw pushes it into the duration
 * field, the summary and the footer total. The sheet stores nothing itself: the footer button
 * passes the Form to the caller's callback. A renewal has no fee box and charges no fee.
 */
#include "widgets/sport/abonnement_form_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/model_support.h"
#include "services/membre_carte_service.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/hex_color.h"
#include "widgets/bottom_sheet.h"
#include "widgets/choice_chips.h"
#include "widgets/sport/abonnement_duree_field.h"
#include "widgets/sport/abonnement_tarif_summary.h"
#include "widgets/sport/nfc_animation.h"

namespace {

const QString kGnf = QStringLiteral("GNF");
constexpr int kPairWidth = 720;

QLabel* plain(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// Zero and negatives give an empty string rather than "0", so a programme whose default fee is 0
// leaves the fee box empty.
QString grouped(qint64 amount)
{
    return amount < 1 ? QString() : groupThousands(amount);
}

Validator requis(const QString& message)
{
    return Validators::required(message);
}

// The longest text of a member field.
int longueurMax(const QString& name)
{
    if (name == QLatin1String("telephone"))
        return formlimits::kTelephone;
    return name == QLatin1String("adresse") ? formlimits::kAdresse : formlimits::kNom;
}

// The combo text reads "name · period label · price"; a programme without a price shows 0.
QString itemText(const Programme& p)
{
    return p.nom + QStringLiteral(" · ") + SportTarifService::label(SportTarifService::parseType(p.type))
        + QStringLiteral(" · ") + moneyFormat(p.prix.value_or(0), kGnf);
}

} // namespace

// A typed amount of 1 or more wins; 0 or less falls back to the programme's default, then to the
// member-wide default. For example, an emptied box with a programme default of 25000 bills 25000.
qint64 AbonnementFormSheet::fraisFacture(qint64 saisi, const Programme& programme)
{
    if (saisi >= 1)
        return saisi;
    return programme.fraisInscriptionDefaut.value_or(Membre::kFraisInscriptionDefaut);
}

AbonnementFormSheet::AbonnementFormSheet(QString uuid, QList<Programme> programmes, Submit onSubmit,
    std::optional<Abonnement> abonnement, std::optional<Membre> membre, QWidget* parent) :
    QWidget(parent),
    m_uuid(std::move(uuid)),
    m_programmes(std::move(programmes)),
    m_onSubmit(std::move(onSubmit)),
    m_abonnement(std::move(abonnement)),
    m_membre(std::move(membre)),
    m_form(new Form(this))
{
    setObjectName(QStringLiteral("abonnementFormSheet"));
    // A renewal starts with the programme of the subscription being renewed, so the breakdown can
    // be computed before anything is chosen.
    if (m_abonnement)
        m_programme = m_abonnement->programme;
    // A renewal charges no fee (0). A new sale starts from the known member's fee, or from the
    // member-wide default when there is no member.
    m_frais = m_abonnement ? 0 : (m_membre ? m_membre->fraisInscription : Membre::kFraisInscriptionDefaut);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(BottomSheet::dragHandle(this));
    outer->addWidget(buildHeader());

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_form);
    m_formLayout = m_form->body();
    m_formLayout->setContentsMargins(20, 8, 20, 16);
    m_formLayout->setSpacing(6);
    outer->addWidget(scroll, 1);

    // Membre
    const auto texte
        = [this](const QString& label, const QString& name, const std::optional<QString>& initial, bool capitalise) {
              FormTextField::Options options;
              options.initialValue = initial.value_or(QString());
              options.validator = requis(QStringLiteral("Champ requis"));
              options.maxLength = longueurMax(name);
              options.padding = QMargins(0, 4, 0, 4);
              auto* field = MakeForm::textField(label, name, options, m_form);
              // Only telephone passes capitalise as false, which limits its input hints to
              // dialable characters; the others get no hints.
              field->lineEdit()->setInputMethodHints(capitalise ? Qt::ImhNone : Qt::ImhDialableCharactersOnly);
              return field;
          };
    m_formLayout->addWidget(section(QStringLiteral("Membre")));
    m_formLayout->addLayout(pair(texte(QStringLiteral("Prénom"), QStringLiteral("prenom"),
                                     m_membre ? std::optional(m_membre->prenom) : std::nullopt, true),
        texte(QStringLiteral("Nom"), QStringLiteral("nom"), m_membre ? std::optional(m_membre->nom) : std::nullopt,
            true)));
    m_formLayout->addLayout(pair(texte(QStringLiteral("Téléphone"), QStringLiteral("telephone"),
                                     m_membre ? m_membre->telephone : std::nullopt, false),
        texte(
            QStringLiteral("Adresse"), QStringLiteral("adresse"), m_membre ? m_membre->adresse : std::nullopt, true)));

    // Formule
    m_formLayout->addWidget(section(QStringLiteral("Formule")));
    QList<ComboBoxField::Item> items;
    for (const Programme& p : m_programmes)
        items.append({ p.id, itemText(p) });
    ComboBoxField::Options programmeOptions;
    if (m_programme)
        programmeOptions.initialValue = m_programme->id;
    programmeOptions.validator = requis(QStringLiteral("Choisissez un programme"));
    // Picking a programme resets the quantity and, for a new sale, the fee (see choisirProgramme).
    programmeOptions.onChanged = [this](const QString& id) { choisirProgramme(id); };
    programmeOptions.padding = QMargins(0, 4, 0, 4);
    m_programmeField
        = new ComboBoxField(QStringLiteral("Programme"), items, QStringLiteral("programme"), programmeOptions, m_form);
    m_formLayout->addWidget(m_programmeField);

    m_duree = new AbonnementDureeField(m_form);
    // A missing value or a quantity below 1 is refused.
    m_duree->setValidator([](const QVariant& v) -> std::optional<QString> {
        if (v.isNull() || v.toLongLong() < 1)
            return QStringLiteral("Indiquez une durée");
        return std::nullopt;
    });
    // The duration field only reports the requested quantity; fixerQuantite clamps it, and redraw
    // writes the result back.
    connect(m_duree, &AbonnementDureeField::requested, this, &AbonnementFormSheet::fixerQuantite);
    m_formLayout->addWidget(m_duree);

    // The fee box exists only for a new sale, so m_fraisField stays null on a renewal and every
    // use of it checks m_abonnement first.
    if (!m_abonnement) {
        FormTextField::Options fraisOptions;
        fraisOptions.money = true;
        // A fee below 1 leaves the box empty instead of showing 0.
        fraisOptions.initialValue = m_frais >= 1 ? QString::number(m_frais) : QString();
        fraisOptions.suffix = plain(kGnf, QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), nullptr);
        // An emptied box charges the programme's default fee (fraisFacture); an amount too large to
        // be read is refused rather than replaced by that default.
        fraisOptions.validator = [](const QVariant& value) -> std::optional<QString> {
            if (value.isNull())
                return QStringLiteral("Indiquez les frais d’inscription");
            return std::nullopt;
        };
        fraisOptions.onChanged = [this](const QString& text) { saisirFrais(text); };
        fraisOptions.padding = QMargins(0, 4, 0, 4);
        m_fraisField = MakeForm::textField(
            QStringLiteral("Frais d’inscription"), QStringLiteral("frais_inscription"), fraisOptions, m_form);
        m_fraisField->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
        m_formLayout->addWidget(m_fraisField);
    }

    // Remise
    m_formLayout->addWidget(section(QStringLiteral("Remise")));
    auto* segments
        = new SegmentedControl({ { SportTarifService::nom(RemiseManuelleType::aucune), QStringLiteral("Aucune") },
                                   { SportTarifService::nom(RemiseManuelleType::fixe), QStringLiteral("Montant") },
                                   { SportTarifService::nom(RemiseManuelleType::pourcentage), QStringLiteral("%") } },
            nullptr);
    // The segment starts on m_remiseType, which is aucune, so no discount box is built at first.
    m_remiseTypeField
        = new ChoiceField(QStringLiteral("remise_type"), segments, SportTarifService::nom(m_remiseType), {}, m_form);
    connect(segments, &ChoiceRow::selectionChanged, this, [this](const QVariant& kind) {
        changerRemiseType(SportTarifService::parseRemise(docdb::Value(kind.toString())));
    });
    m_formLayout->addWidget(m_remiseTypeField);
    m_remiseAide
        = plain(QString(), QStringLiteral("color: %1; font-size: 12px;").arg(theme::css(theme::kTextMuted)), m_form);
    m_remiseAide->setObjectName(QStringLiteral("remiseAide"));
    m_formLayout->addWidget(m_remiseAide);
    // The holder keeps the discount box in a fixed place in the form while buildRemiseBox deletes
    // and recreates it.
    m_remiseHolder = new QWidget(m_form);
    m_remiseHolder->setLayout(new QVBoxLayout);
    m_remiseHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_formLayout->addWidget(m_remiseHolder);
    buildRemiseBox();

    // redraw empties this holder and refills it with a fresh summary on every recalculation, and
    // hides it when there is no breakdown.
    m_summaryHolder = new QWidget(m_form);
    m_summaryHolder->setLayout(new QVBoxLayout);
    m_summaryHolder->layout()->setContentsMargins(0, 8, 0, 0);
    m_formLayout->addWidget(m_summaryHolder);

    // Paiement
    m_formLayout->addWidget(section(QStringLiteral("Paiement")));
    auto* chips = new ChoiceChips({ { QStringLiteral("Cash"), QStringLiteral("Espèces") },
                                      { QStringLiteral("Orange Money"), QStringLiteral("Orange Money") },
                                      { QStringLiteral("MoMo"), QStringLiteral("MoMo") },
                                      { QStringLiteral("Carte bancaire"), QStringLiteral("Carte") } },
        true, nullptr);
    // Cash is preselected. Its chip value is "Cash" while its visible label is "Espèces".
    m_formLayout->addWidget(new ChoiceField(QStringLiteral("moyenPaiement"), chips, QStringLiteral("Cash"),
        requis(QStringLiteral("Choisissez un moyen de paiement")), m_form));
    // The stretch keeps the fields at the top when the form is shorter than the scroll area.
    m_formLayout->addStretch();

    // Footer
    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("formFooter"));
    footer->setStyleSheet(QStringLiteral("QFrame#formFooter { border-top: 1px solid #eee; background: white; }"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 10, 20, 14);
    auto* totals = new QVBoxLayout;
    totals->setSpacing(2);
    totals->addWidget(plain(QStringLiteral("Total à payer"),
        QStringLiteral("color: %1; font-size: 12px;").arg(theme::css(theme::kTextMuted)), footer));
    m_total = plain(QString(), QStringLiteral("font-size: 20px; font-weight: bold;"), footer);
    m_total->setObjectName(QStringLiteral("totalAPayer"));
    m_footerLine
        = plain(QString(), QStringLiteral("color: %1; font-size: 12px;").arg(theme::css(theme::kTextMuted)), footer);
    m_footerLine->setObjectName(QStringLiteral("footerLine"));
    totals->addWidget(m_total);
    totals->addWidget(m_footerLine);
    footerLayout->addLayout(totals, 1);
    // The button runs no checks of its own: the callback gets the whole Form and must validate and
    // read it.
    m_submit = MakeForm::successBtn(
        [this] {
            if (m_onSubmit)
                m_onSubmit(m_form);
        },
        m_abonnement ? QStringLiteral("Renouveler") : QStringLiteral("Encaisser"), {}, footer);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setMinimumWidth(160);
    footerLayout->addWidget(m_submit);
    outer->addWidget(footer);

    // This runs last because redraw writes into the duration field, the help label, the summary
    // holder and both footer labels, so all of them must already exist.
    recalculer();
}

QWidget* AbonnementFormSheet::buildHeader()
{
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 4, 12, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plain(m_abonnement ? QStringLiteral("RENOUVELLEMENT") : QStringLiteral("NOUVEL ABONNEMENT"),
        QStringLiteral("color: %1; font-size: 12px; font-weight: bold; letter-spacing: 1px;")
            .arg(QColor::fromRgba(theme::kPrimary).name()),
        header));
    QString nom;
    // The name is built from first and last name, trimmed and upper-cased; when both are empty,
    // the header shows "Membre".
    if (m_membre)
        nom = (m_membre->prenom + QLatin1Char(' ') + m_membre->nom).trimmed().toUpper();
    auto* nomLabel = plain(
        nom.isEmpty() ? QStringLiteral("Membre") : nom, QStringLiteral("font-size: 20px; font-weight: bold;"), header);
    nomLabel->setObjectName(QStringLiteral("membreNom"));
    texts->addWidget(nomLabel);
    layout->addLayout(texts, 1);
    // An empty uuid means the sheet was opened without a card.
    auto* carte = plain(m_uuid.isEmpty() ? QStringLiteral("Sans carte")
                                         : QStringLiteral("Carte ") + MembreCarteService::afficherUid(m_uuid),
        QStringLiteral("background: #eef3ff; color: #1565c0; border-radius: 12px; padding: 4px 10px;"), header);
    carte->setObjectName(QStringLiteral("carteChip"));
    layout->addWidget(carte);
    auto* fermer = new QToolButton(header);
    fermer->setObjectName(QStringLiteral("fermerButton"));
    fermer->setText(QStringLiteral("✕"));
    fermer->setToolTip(QStringLiteral("Fermer"));
    fermer->setAutoRaise(true);
    theme::setLabelColor(fermer);
    connect(fermer, &QToolButton::clicked, this, [this] { BottomSheet::closeFrom(this); });
    layout->addWidget(fermer);
    return header;
}

QWidget* AbonnementFormSheet::section(const QString& title)
{
    auto* label = plain(title, QStringLiteral("font-weight: bold; font-size: 15px; margin-top: 10px;"), m_form);
    return label;
}

QBoxLayout* AbonnementFormSheet::pair(QWidget* first, QWidget* second)
{
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight);
    row->setSpacing(12);
    row->addWidget(first, 1);
    row->addWidget(second, 1);
    // Each pair is recorded so that resizeEvent can switch it between a row and a column.
    m_pairs.append(row);
    return row;
}

void AbonnementFormSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The test uses the top-level window's width, not the sheet's. From 720 px up the two fields
    // sit side by side; below that they stack.
    const bool sideBySide = window()->width() >= kPairWidth;
    for (QBoxLayout* row : m_pairs)
        row->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void AbonnementFormSheet::buildRemiseBox()
{
    // The previous box is deleted before any early return, so switching to aucune also removes it.
    // Deleting a null pointer does nothing.
    delete m_remiseField;
    m_remiseField = nullptr;
    if (m_remiseType == RemiseManuelleType::aucune)
        return;
    const bool pourcentage = m_remiseType == RemiseManuelleType::pourcentage;
    FormTextField::Options options;
    // A percentage is typed as a bare number; a fixed discount uses the money box with a GNF
    // suffix.
    options.money = !pourcentage;
    options.suffix = plain(pourcentage ? QStringLiteral("%") : kGnf,
        QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), nullptr);
    options.padding = QMargins(0, 4, 0, 4);
    options.onChanged = [this](const QString& text) { saisirRemise(text); };
    // The lambda reads m_remiseType when it validates, not when it was built. An empty box gives
    // -1 and is refused. A percentage must be 0–100, and an amount must not be negative.
    options.validator = [this](const QVariant& value) -> std::optional<QString> {
        const qint64 n = value.isNull() ? -1 : SportTarifService::parseMontant(docdb::Value(value.toString()));
        if (m_remiseType == RemiseManuelleType::pourcentage && (n < 0 || n > 100))
            return QStringLiteral("Le pourcentage doit être entre 0 et 100");
        if (n < 0)
            return QStringLiteral("Montant invalide");
        return std::nullopt;
    };
    m_remiseField
        = MakeForm::textField(pourcentage ? QStringLiteral("Pourcentage") : QStringLiteral("Montant de la remise"),
            QStringLiteral("remise_valeur"), options, m_remiseHolder);
    m_remiseField->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // Only the percentage box is limited to digits by a regex; the money box relies on its own
    // formatting.
    if (pourcentage)
        m_remiseField->lineEdit()->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_remiseField));
    m_remiseHolder->layout()->addWidget(m_remiseField);
    m_remiseField->show();
}

void AbonnementFormSheet::recalculer()
{
    if (m_programme) {
        // For a renewal, the current end date is passed to debutEffectif, so the new period can
        // follow on from it; a new sale passes nothing.
        const std::optional<QDateTime> fin
            = m_abonnement ? std::optional<QDateTime>(m_abonnement->endDate.toDateTime()) : std::nullopt;
        // A renewal bills no fee, whatever m_frais holds.
        const qint64 frais = m_abonnement ? 0 : fraisFacture(m_frais, *m_programme);
        m_calcul = SportTarifService::calculer(
            SportTarifService::debutEffectif(fin), frais, *m_programme, m_quantite, m_remiseType, m_remiseValeur);
    } else {
        // With no programme there is no breakdown, and redraw shows the dash and the prompt in the
        // footer.
        m_calcul.reset();
    }
    redraw();
}

void AbonnementFormSheet::choisirProgramme(const QString& id)
{
    const auto it
        = std::find_if(m_programmes.cbegin(), m_programmes.cend(), [&](const Programme& p) { return p.id == id; });
    // An id not found in the list is ignored and changes nothing.
    if (it == m_programmes.cend())
        return;
    m_programme = *it;
    // The quantity goes back to 1 because the old one may be larger than the new period type's
    // maximum.
    m_quantite = 1;
    if (!m_abonnement) {
        // A new sale's fee is replaced by the new programme's default, overwriting any fee typed
        // earlier.
        m_frais = it->fraisInscriptionDefaut.value_or(Membre::kFraisInscriptionDefaut);
        m_fraisField->lineEdit()->setText(grouped(m_frais));
    }
    recalculer();
}

void AbonnementFormSheet::fixerQuantite(int quantite)
{
    // The period type comes from the current programme, or from parsing an empty string when none
    // is chosen.
    const SportPeriodeType type = SportTarifService::parseType(m_programme ? m_programme->type : QString());
    // For example, a request of 0 becomes 1, and a request above the type's maximum becomes that
    // maximum.
    m_quantite = std::clamp(quantite, 1, AbonnementDureeField::maximum(type));
    recalculer();
}

void AbonnementFormSheet::saisirFrais(const QString& text)
{
    // The stored value is whatever parseMontant reads from the text; fraisFacture turns values
    // below 1 into the default fee when the price is computed.
    m_frais = SportTarifService::parseMontant(docdb::Value(text));
    recalculer();
}

void AbonnementFormSheet::changerRemiseType(RemiseManuelleType type)
{
    m_remiseType = type;
    // The value is reset so that an amount typed for one kind of discount is not read as the
    // other, for example 5000 GNF becoming 5000 %.
    m_remiseValeur = 0;
    buildRemiseBox();
    recalculer();
}

void AbonnementFormSheet::saisirRemise(const QString& text)
{
    qint64 valeur = SportTarifService::parseMontant(docdb::Value(text));
    // A percentage above 100 is capped, and the box is rewritten to match. For example, typing 150
    // stores 100 and shows "100".
    if (m_remiseType == RemiseManuelleType::pourcentage && valeur > 100) {
        // The box says what counts: 100 %.
        valeur = 100;
        m_remiseField->lineEdit()->setText(QStringLiteral("100"));
    }
    m_remiseValeur = valeur;
    recalculer();
}

void AbonnementFormSheet::redraw()
{
    // The period type comes from the breakdown when there is one, otherwise from the programme.
    const SportPeriodeType type = m_calcul ? m_calcul->typePeriode()
                                           : SportTarifService::parseType(m_programme ? m_programme->type : QString());
    m_duree->setType(type);
    m_duree->setQuantite(m_quantite);
    // The unit price shown under the duration is the breakdown's monthly price, and it is hidden
    // while there is no breakdown.
    m_duree->setPrixUnitaire(m_calcul ? std::optional(m_calcul->prixMensuel()) : std::nullopt);

    m_remiseAide->setText(m_remiseType == RemiseManuelleType::aucune
            ? QStringLiteral("Aucune remise. Le total suit la durée.")
            : QStringLiteral("Appliquée sur l’abonnement, avant les frais d’inscription."));

    QLayoutItem* old;
    // The old summary is removed item by item, deleting both the widget and its layout item, so
    // repeated recalculations do not stack summaries.
    while ((old = m_summaryHolder->layout()->takeAt(0))) {
        delete old->widget();
        delete old;
    }
    m_summaryHolder->setVisible(m_calcul.has_value());
    if (m_calcul) {
        std::optional<QDateTime> finActuelle;
        // The current end date goes to the summary only while it is still in the future; an
        // expired subscription shows none.
        if (m_abonnement && m_abonnement->endDate > docdb::Timestamp::fromDateTime(modelsupport::now()))
            finActuelle = m_abonnement->endDate.toDateTime();
        auto* summary = new AbonnementTarifSummary(*m_calcul, finActuelle, m_summaryHolder);
        m_summaryHolder->layout()->addWidget(summary);
        summary->show();
        m_total->setText(moneyFormat(m_calcul->montantTotal(), kGnf));
        // The footer reads "duration · jusqu’au <end date>", with the local end date formatted in
        // French, for example "3 mars 2025".
        m_footerLine->setText(m_calcul->libelleDuree() + QStringLiteral(" · jusqu’au ")
            + QLocale(QLocale::French, QLocale::France)
                  .toString(m_calcul->fin().toLocalTime().date(), QStringLiteral("d MMM yyyy")));
    } else {
        m_total->setText(QStringLiteral("—"));
        m_footerLine->setText(QStringLiteral("Choisissez une formule"));
    }
}

// This panel only offers two ways out: continue without a card, which calls the given callback if
// it is set, or cancel, which closes the bottom sheet.
AbonnementScanWait::AbonnementScanWait(std::function<void()> onContinuerSansCarte, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("abonnementScanWait"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(BottomSheet::dragHandle(this));
    auto* titre = plain(QStringLiteral("Posez la carte"), QStringLiteral("font-size: 20px; font-weight: bold;"), this);
    layout->addWidget(titre, 0, Qt::AlignCenter);
    auto* texte = plain(QStringLiteral("Approchez la carte du membre sur le lecteur, ou continuez sans carte pour un "
                                       "forfait journalier."),
        QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), this);
    texte->setWordWrap(true);
    texte->setAlignment(Qt::AlignCenter);
    layout->addWidget(texte);
    layout->addWidget(new NfcAnimation(this), 0, Qt::AlignCenter);
    auto* continuer = MakeForm::successBtn(
        [onContinuerSansCarte] {
            if (onContinuerSansCarte)
                onContinuerSansCarte();
        },
        QStringLiteral("Continuer sans carte"), {}, this);
    continuer->setObjectName(QStringLiteral("continuerSansCarte"));
    layout->addWidget(continuer);
    auto* annuler = new QPushButton(QStringLiteral("Annuler"), this);
    annuler->setObjectName(QStringLiteral("annulerButton"));
    annuler->setFlat(true);
    theme::setLabelColor(annuler);
    connect(annuler, &QPushButton::clicked, this, [this] { BottomSheet::closeFrom(this); });
    layout->addWidget(annuler);
}
