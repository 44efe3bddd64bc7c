/*
 * Builds the monthly target card of the finance dashboard and the dialog that sets, changes or
 * removes that target. objectifCard shows the hint from indice unless the report's period is a
 * single calendar month. Otherwise it shows a card titled by titreObjectif with an edit button
 * that calls onEditer. When both the target and the progress are known, the card adds revenue
 * against target, a progress bar and the remaining amount. The dialog stores which button closed
 * it; the caller reads reponse() and champ() after it closes.
 */
#include "screens/sport/sport_finance_objectif_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "theme.h"
#include "utils/hex_color.h"
#include "widgets/text_labels.h"

namespace financedashboard {

namespace {

// The hint card has no edit button, so the target can only be edited while one calendar month is
// shown.
QWidget* indice()
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("objectifIndice"));
    card->setStyleSheet(QStringLiteral("QFrame#objectifIndice { background: #E3F2FD; border-radius: 12px; }"));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(plainLabel(QStringLiteral("⚐"), QStringLiteral("color: #1976D2; font-size: 18px;"), card));
    auto* texte = plainLabel(
        QStringLiteral("Objectif mensuel : sélectionnez le filtre « Mois » ou une période sur un seul mois."),
        QStringLiteral("color: #0D47A1;"), card);
    texte->setObjectName(QStringLiteral("texteObjectif"));
    texte->setWordWrap(true);
    layout->addWidget(texte, 1);
    return card;
}

} // namespace

QString titreObjectif(const Periode& periode)
{
    // The month name and the year come from the period's end, not its start.
    return QStringLiteral("Objectif ") + QLocale(QLocale::French).toString(periode.fin, QStringLiteral("MMMM"))
        + QLatin1Char(' ') + QString::number(periode.fin.year());
}

QWidget* objectifCard(const SportFinanceReport& r, std::function<void()> onEditer)
{
    if (!r.periodeUnSeulMoisCalendaire())
        return indice();
    const QString primary = QColor::fromRgba(theme::kPrimary).name();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("objectifCard"));
    card->setStyleSheet(QStringLiteral("QFrame#objectifCard { background: white; border: 1px solid %1;"
                                       " border-radius: 12px; }")
                            .arg(primary));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* entete = new QHBoxLayout;
    entete->addWidget(
        plainLabel(QStringLiteral("⚑"), QStringLiteral("color: %1; font-size: 18px;").arg(primary), card));
    auto* titre = plainLabel(titreObjectif(r.periode()), QStringLiteral("font-weight: bold; font-size: 16px;"), card);
    titre->setObjectName(QStringLiteral("titreObjectif"));
    entete->addWidget(titre, 1);
    const std::optional<qint64> objectif = r.objectifMensuel();
    // The label says whether a target exists, and the button calls onEditer in both cases.
    auto* editer = new QPushButton(
        QStringLiteral("✎ ") + (objectif ? QStringLiteral("Modifier") : QStringLiteral("Définir")), card);
    editer->setObjectName(QStringLiteral("editerObjectif"));
    editer->setFlat(true);
    editer->setCursor(Qt::PointingHandCursor);
    editer->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; border: none; }").arg(primary));
    // The lambda holds its own copy of onEditer, and the card is the connection's context, so the
    // connection ends with the card. An empty onEditer would throw std::bad_function_call on
    // click.
    QObject::connect(editer, &QPushButton::clicked, card, [onEditer] { onEditer(); });
    entete->addWidget(editer);
    layout->addLayout(entete);

    const std::optional<double> progression = r.progressionObjectif();
    // Both the target and the progress are needed for the figures; if either is missing, only the
    // "no target" line is shown under the header.
    if (!objectif || !progression) {
        auto* aucun = plainLabel(QStringLiteral("Aucun objectif défini pour ce mois."),
            QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), card);
        aucun->setObjectName(QStringLiteral("texteObjectif"));
        layout->addWidget(aucun);
        return card;
    }
    const QString gnf = QStringLiteral("GNF");
    auto* montants = new QHBoxLayout;
    auto* ca = plainLabel(moneyFormat(r.chiffreAffaires(), gnf),
        QStringLiteral("color: %1; font-size: 22px; font-weight: bold;").arg(primary), card);
    ca->setObjectName(QStringLiteral("caObjectif"));
    montants->addWidget(ca, 1);
    auto* cible = plainLabel(QStringLiteral("/ ") + moneyFormat(*objectif, gnf),
        QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), card);
    cible->setObjectName(QStringLiteral("cibleObjectif"));
    montants->addWidget(cible);
    layout->addLayout(montants);

    // The target counts as reached at a progress of exactly 1.0, and the bar fill then switches
    // colour.
    const bool atteint = *progression >= 1.0;
    auto* barre = new QProgressBar(card);
    barre->setObjectName(QStringLiteral("barreObjectif"));
    // A range of 0–1000 gives the bar tenths of a percent: a progress of 0.4567 becomes 457.
    // Clamping keeps a progress above 1 full and a negative one empty.
    barre->setRange(0, 1000);
    barre->setValue(int(qRound(std::clamp(*progression, 0.0, 1.0) * 1000)));
    barre->setTextVisible(false);
    barre->setFixedHeight(10);
    const QString remplissage = atteint ? QStringLiteral("#2E7D32") : primary;
    // Exposes the chosen fill colour as a property, as the tiles do with their state.
    barre->setProperty("couleur", remplissage);
    barre->setStyleSheet(QStringLiteral("QProgressBar { background: #EEEEEE; border: none; border-radius: 5px; }"
                                        " QProgressBar::chunk { background: %1; border-radius: 5px; }")
                             .arg(remplissage));
    layout->addWidget(barre);

    // The remainder stays between 0 and the target: a target of 10,000,000 with a revenue of
    // 12,000,000 leaves 0.
    const qint64 reste = std::clamp<qint64>(*objectif - r.chiffreAffaires(), 0, *objectif);
    // The percentage is not clamped, unlike the bar, so a progress of 1.2 reads "120 %" while the
    // bar stays full.
    auto* texte = plainLabel(QString::number(qRound64(*progression * 100)) + QStringLiteral(" % de l'objectif · Reste ")
            + moneyFormat(reste, gnf),
        QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), card);
    texte->setObjectName(QStringLiteral("texteObjectif"));
    layout->addWidget(texte);
    return card;
}

} // namespace financedashboard

SportFinanceObjectifDialog::SportFinanceObjectifDialog(
    const QString& titre, std::optional<qint64> actuel, QWidget* parent) :
    QDialog(parent),
    m_champ(new QLineEdit(this)),
    m_annuler(new QPushButton(QStringLiteral("Annuler"), this)),
    m_enregistrer(new QPushButton(QStringLiteral("Enregistrer"), this))
{
    setWindowTitle(titre);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* entete = new QLabel(titre, this);
    entete->setTextFormat(Qt::PlainText);
    entete->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(entete);
    auto* libelle = new QLabel(QStringLiteral("Chiffre d'affaires cible (GNF)"), this);
    layout->addWidget(libelle);
    m_champ->setObjectName(QStringLiteral("montantObjectif"));
    m_champ->setPlaceholderText(QStringLiteral("Ex. 15000000"));
    // Only digits are accepted, but an empty field and any length of digits pass, so the caller
    // must handle an empty or oversized amount.
    m_champ->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_champ));
    m_champ->setInputMethodHints(Qt::ImhDigitsOnly);
    // An existing target prefills the field and, below, adds the Supprimer button. Without one,
    // boutonSupprimer() returns null.
    if (actuel)
        m_champ->setText(QString::number(*actuel));
    layout->addWidget(m_champ);

    auto* boutons = new QHBoxLayout;
    boutons->addStretch();
    if (actuel) {
        m_supprimer = new QPushButton(QStringLiteral("Supprimer"), this);
        // Outlined: the style's buttons are of the brand colour, on which red does not read.
        m_supprimer->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %1;"
                                                  " border-radius: 6px; padding: 6px 14px; }")
                                       .arg(QColor::fromRgba(theme::kDanger).name()));
        connect(m_supprimer, &QPushButton::clicked, this, [this] { repondre(Reponse::supprimer); });
        boutons->addWidget(m_supprimer);
    }
    boutons->addWidget(m_annuler);
    // The default button is triggered by Enter in the field.
    m_enregistrer->setDefault(true);
    m_enregistrer->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold;"
                                                " border-radius: 6px; padding: 6px 14px; }")
                                     .arg(QColor::fromRgba(theme::kPrimary).name()));
    boutons->addWidget(m_enregistrer);
    layout->addLayout(boutons);
    connect(m_annuler, &QPushButton::clicked, this, [this] { repondre(Reponse::annuler); });
    connect(m_enregistrer, &QPushButton::clicked, this, [this] { repondre(Reponse::enregistrer); });
    // Fixes the width at 380 and takes the height the layout needs.
    resize(380, sizeHint().height());
}

void SportFinanceObjectifDialog::repondre(Reponse reponse)
{
    // The answer is stored before accept or reject, so it is set when exec returns. Escape or the
    // close button reject without passing here, which leaves the initial annuler.
    m_reponse = reponse;
    if (reponse == Reponse::enregistrer)
        accept();
    else
        reject();
}
