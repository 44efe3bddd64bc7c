/*
 * Builds the price card as a two-column grid: a title across both columns, then one label and
 * value row for each addLigne call. Each row goes at the grid's current row count, so rows stack
 * in call order. Each row is also recorded in m_lignes for lignes(); the divider goes into the
 * grid only. The constructor picks the rows: the current end only when one is given, discount and
 * fee only when positive, and the total always last, after the divider.
 */
#include "widgets/sport/abonnement_tarif_summary.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <limits>

#include "utils/hex_color.h"

namespace {
const QString kGnf = QStringLiteral("GNF");

// Multiplies in 128 bits so that price times quantity cannot overflow first; a product above the
// qint64 maximum comes back as that maximum.
qint64 produitSature(qint64 a, qint64 b)
{
    const __int128 p = __int128(a) * b;
    return p > std::numeric_limits<qint64>::max() ? std::numeric_limits<qint64>::max() : qint64(p);
}
} // namespace

AbonnementTarifSummary::AbonnementTarifSummary(
    const AbonnementTarifCalcule& tarif, std::optional<QDateTime> finActuelle, QWidget* parent) :
    QFrame(parent)
{
    setObjectName(QStringLiteral("tarifSummary"));
    setStyleSheet(QStringLiteral("QFrame#tarifSummary { background: #f7f7f9; border-radius: 12px; }"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setVerticalSpacing(6);
    layout->setColumnStretch(0, 1);

    auto* title = new QLabel(
        SportTarifService::label(tarif.typePeriode()) + QStringLiteral(" · ") + tarif.libelleDuree(), this);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    layout->addWidget(title, 0, 0, 1, 2);

    if (finActuelle)
        addLigne(QStringLiteral("Fin actuelle"), dateLongue(*finActuelle));
    // With a current end the card reads as a renewal, "Nouvelle date de fin" below "Fin actuelle";
    // without one it shows a plain "Date de fin".
    addLigne(finActuelle ? QStringLiteral("Nouvelle date de fin") : QStringLiteral("Date de fin"),
        dateLongue(tarif.fin()), true);
    // The gross line: "price GNF × quantity" on the left, the product on the right, e.g. 150000 ×
    // 3 shows 450000.
    addLigne(moneyFormat(tarif.prixUnitaire(), kGnf) + QStringLiteral(" × ") + QString::number(tarif.quantite()),
        moneyFormat(produitSature(tarif.prixUnitaire(), tarif.quantite()), kGnf));
    if (tarif.remiseMontant() > 0)
        addLigne(QStringLiteral("Remise ") + tarif.libelleRemise(),
            QStringLiteral("−") + moneyFormat(tarif.remiseMontant(), kGnf), false, QStringLiteral("#2e7d32"));
    if (tarif.fraisInscription() > 0)
        addLigne(QStringLiteral("Frais d’inscription"), moneyFormat(tarif.fraisInscription(), kGnf));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #ddd;"));
    // rowCount() is the next free row here, so the divider lands right under the last line and the
    // total row takes the row after it.
    layout->addWidget(divider, layout->rowCount(), 0, 1, 2);
    addLigne(QStringLiteral("Total à payer"), moneyFormat(tarif.montantTotal(), kGnf), true);
}

void AbonnementTarifSummary::addLigne(const QString& label, const QString& value, bool emphasised, const QString& color)
{
    // The layout is the QGridLayout made in the constructor, so addLigne is only valid once that
    // layout exists.
    auto* layout = static_cast<QGridLayout*>(this->layout());
    const int row = layout->rowCount();
    // Bold when emphasised, grey otherwise; a given colour is appended after, so for the discount
    // its green comes later than "#555" and replaces it.
    const QString style = (emphasised ? QStringLiteral("font-weight: bold;") : QStringLiteral("color: #555;"))
        + (color.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(color));
    auto* left = new QLabel(label, this);
    auto* right = new QLabel(value, this);
    for (QLabel* l : { left, right }) {
        // PlainText keeps labels such as a discount's wording from being read as rich text.
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(style);
    }
    layout->addWidget(left, row, 0);
    layout->addWidget(right, row, 1, Qt::AlignRight);
    m_lignes.append({ label, value });
}

QString AbonnementTarifSummary::dateLongue(const QDateTime& instant)
{
    // Takes the date in local time and formats it with a French locale whatever the system locale
    // is.
    return QLocale(QLocale::French, QLocale::France)
        .toString(instant.toLocalTime().date(), QStringLiteral("d MMMM yyyy"));
}
