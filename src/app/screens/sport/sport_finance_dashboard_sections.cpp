/*
 * Builds the read-only widgets of the finance dashboard from one SportFinanceReport: the period
 * label, the variation banner, the KPI grid, the operations row, the revenue composition card and
 * the sales list. The public builders share helpers from the anonymous namespace: tuile builds one
 * tile, grille places tiles in equal columns, and carteBlanche gives a frame its bordered style.
 * Every builder returns a new widget with no parent, so the caller owns it until it is put in a
 * layout. The only state is the constants below, and the large flag picks four columns instead of
 * two.
 */
#include "screens/sport/sport_finance_dashboard_sections.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <functional>

#include "services/sport_finance_lignes.h"
#include "theme.h"
#include "utils/hex_color.h"
#include "widgets/icons.h"
#include "widgets/sport/hub_icons.h"
#include "widgets/text_labels.h"

namespace financedashboard {

namespace {

// The currency unit that montant and the KPI tiles pass to moneyFormat for every amount built
// here.
const QString kGnf = QStringLiteral("GNF");
const QString kRouge = QStringLiteral("#C62828");
const QString kGris = QStringLiteral("#6B7280");

using Icone = std::function<QIcon(const QColor&, int)>;

QString date(const QDate& d)
{
    return QLocale(QLocale::French).toString(d, QStringLiteral("dd/MM/yyyy"));
}

// One tile of the main grid. An empty unite makes kpiGrid write the value with QString::number
// instead of moneyFormat.
struct Kpi {
    QString label;
    qint64 value;
    Icone icone;
    QString couleur;
    QString unite; // empty: a plain number
};

// Builds one bordered tile: the icon and a label of at most two lines on top, with the value at
// the bottom. couleur colours the value and couleurIcone the icon, and alerte picks the second
// stylesheet.
QFrame* tuile(const QString& label, const QString& valeur, const Icone& icone, const QString& couleur,
    const QString& couleurIcone, bool alerte, QWidget* parent)
{
    auto* tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("tuile"));
    // Kept as a dynamic property, so the alert state can be read from the widget and not only seen
    // through its style.
    tile->setProperty("alerte", alerte);
    tile->setStyleSheet(alerte ? QStringLiteral("QFrame#tuile { background: #FDECEA; border: 1px solid %1;"
                                                " border-radius: 12px; }")
                                     .arg(kRouge)
                               : QStringLiteral("QFrame#tuile { background: white; border: 1px solid #E0E0E0;"
                                                " border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(14, 10, 14, 10);
    auto* entete = new QHBoxLayout;
    entete->setSpacing(8);
    auto* symbole = new QLabel(tile);
    symbole->setObjectName(QStringLiteral("icone"));
    symbole->setPixmap(icone(QColor(couleurIcone), 20).pixmap(20, 20));
    entete->addWidget(symbole, 0, Qt::AlignTop);
    auto* titre = plainLabel(label, QStringLiteral("color: #555; font-size: 13px;"), tile);
    titre->setObjectName(QStringLiteral("libelle"));
    titre->setWordWrap(true);
    // Caps the label at two lines plus 4 pixels, so a long label wraps once instead of growing the
    // tile. With a 16-pixel line spacing the cap is 36.
    titre->setMaximumHeight(titre->fontMetrics().lineSpacing() * 2 + 4);
    entete->addWidget(titre, 1);
    auto* value = new ElidedLabel(valeur, tile);
    value->setObjectName(QStringLiteral("valeur"));
    value->setStyleSheet(QStringLiteral("color: %1; font-size: 20px; font-weight: bold;").arg(couleur));
    layout->addLayout(entete);
    // The stretch pushes the value to the bottom, so values in tiles of equal height line up.
    layout->addStretch();
    layout->addWidget(value);
    return tile;
}

QString montant(qint64 v)
{
    return moneyFormat(v, kGnf);
}

QFrame* carteBlanche(const QString& nom)
{
    // The selector names the object, so the border applies to this frame only and not to child
    // QFrames such as the dividers in compositionCa.
    auto* card = new QFrame;
    card->setObjectName(nom);
    card->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }").arg(nom));
    return card;
}

// The tiles in rows of the given number of equal columns.
QWidget* grille(const QString& nom, const QList<QFrame*>& tuiles, int colonnes)
{
    auto* grid = new QWidget;
    grid->setObjectName(nom);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Tile i goes to row i / colonnes and column i % colonnes. With 8 tiles, tile 5 lands at row
    // 1, column 1 with 4 columns, and at row 2, column 1 with 2. setParent hands each tile to the
    // grid before it is added. colonnes must not be 0; callers pass 4 or 2.
    for (int i = 0; i < tuiles.size(); ++i) {
        tuiles[i]->setParent(grid);
        layout->addWidget(tuiles[i], i / colonnes, i % colonnes);
    }
    // Equal stretch makes the columns share the width evenly, whatever their contents.
    for (int c = 0; c < colonnes; ++c)
        layout->setColumnStretch(c, 1);
    return grid;
}

} // namespace

QString libellePeriode(const Periode& periode)
{
    // A period of one day shows a single date rather than the same date twice.
    if (periode.debut == periode.fin)
        return date(periode.debut);
    return date(periode.debut) + QStringLiteral(" – ") + date(periode.fin);
}

std::optional<Variation> variation(const SportFinanceReport& report)
{
    const std::optional<qint64> avant = report.caPeriodePrecedente();
    // Returning nothing when there is no previous amount, or when it is 0, keeps the division
    // below from dividing by zero.
    if (!avant || *avant == 0)
        return std::nullopt;
    // The ratio is computed in double so the integer difference is not truncated. A revenue of
    // 1,200,000 against 1,000,000 gives 20.0, written "+20.0 %" with hausse true. 800,000 gives
    // -20.0, whose minus sign comes from QString::number, with hausse false. Exactly 0 counts as a
    // rise.
    const double v = double(report.chiffreAffaires() - *avant) / double(*avant) * 100.0;
    // QString::number always writes a point.
    const QString suite = QStringLiteral(" % vs période précédente (") + montant(*avant) + QStringLiteral(")");
    if (v >= 0)
        return Variation { QStringLiteral("+") + QString::number(v, 'f', 1) + suite, true };
    return Variation { QString::number(v, 'f', 1) + suite, false };
}

bool evolutionQuotidienne(const Periode& periode)
{
    // daysTo counts from debut to fin. A gap of 45 days gives day bars and 46 gives month bars. A
    // fin before debut gives a negative count and therefore day bars.
    return periode.debut.daysTo(periode.fin) < 46;
}

QString sousTitreVente(const SportFinanceLigne& l)
{
    const QString sep = QStringLiteral(" · ");
    // Two lines split by '\n'. The first holds the date and time, the programme and the period
    // type. The second holds the payment means and the number of units.
    QString texte = QLocale(QLocale::French).toString(l.date, QStringLiteral("dd/MM/yyyy HH:mm")) + sep + l.programme
        + sep + l.typePeriode + QLatin1Char('\n') + l.moyenPaiement + sep + QString::number(l.dureeUnites)
        + QStringLiteral(" unité(s)");
    // Only amounts of at least 1 are appended, so a zero reduction or zero fee adds nothing. The
    // reduction is written with the U+2212 minus sign.
    if (l.reduction >= 1)
        texte += QStringLiteral(" · \u2212") + montant(l.reduction);
    if (l.fraisInscription >= 1)
        texte += QStringLiteral(" · frais ") + montant(l.fraisInscription);
    return texte;
}

QWidget* titreSection(const QString& texte)
{
    auto* label = plainLabel(
        texte, QStringLiteral("font-size: 17px; font-weight: bold; color: #222; margin-top: 8px;"), nullptr);
    label->setObjectName(QStringLiteral("titreSection"));
    label->setWordWrap(true);
    return label;
}

QWidget* banniereVariation(const Variation& v)
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("banniereVariation"));
    // Keeps the direction readable from the widget, as the tiles do with "alerte".
    frame->setProperty("hausse", v.hausse);
    frame->setStyleSheet(v.hausse
            ? QStringLiteral("QFrame#banniereVariation { background: #E8F5E9; border-radius: 10px; }")
            : QStringLiteral("QFrame#banniereVariation { background: #FFEBEE; border-radius: 10px; }"));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(14, 10, 14, 10);
    const QString couleur = v.hausse ? QStringLiteral("#2E7D32") : QStringLiteral("#C62828");
    // The arrow and the colour of both labels follow hausse alone.
    layout->addWidget(plainLabel(v.hausse ? QStringLiteral("↗") : QStringLiteral("↘"),
        QStringLiteral("color: %1; font-size: 18px; font-weight: bold;").arg(couleur), frame));
    auto* texte = plainLabel(v.texte, QStringLiteral("color: %1; font-weight: bold;").arg(couleur), frame);
    texte->setObjectName(QStringLiteral("texteVariation"));
    texte->setWordWrap(true);
    layout->addWidget(texte, 1);
    return frame;
}

QWidget* kpiGrid(const SportFinanceReport& r, bool large)
{
    // Turns the theme's packed colour into a "#rrggbb" name for use in stylesheets.
    const QString primary = QColor::fromRgba(theme::kPrimary).name();
    // These lambdas adapt the hub icons to the Icone signature. The icons:: functions are passed
    // as they stand.
    const auto carte = [](const QColor& c, int taille) { return hubicons::membershipCard(c, taille); };
    const auto vente = [](const QColor& c, int taille) { return hubicons::addCard(c, taille); };
    const auto panier = [](const QColor& c, int taille) { return hubicons::priceTag(c, taille); };
    // Eight tiles in a fixed order: two rows at 4 columns, four rows at 2.
    const QList<Kpi> kpis {
        { QStringLiteral("Chiffre d'affaires"), r.chiffreAffaires(), icons::money, primary, kGnf },
        { QStringLiteral("Abonnements"), r.montantAbonnements(), carte, QStringLiteral("#1976D2"), kGnf },
        { QStringLiteral("Frais d'inscription"), r.fraisInscription(), icons::note, theme::css(theme::kWarning), kGnf },
        { QStringLiteral("Réductions accordées"), r.reductions(), icons::discount, kRouge, kGnf },
        { QStringLiteral("Nombre de ventes"), r.nombreVentes(), vente, QStringLiteral("#2E7D32"), QString() },
        { QStringLiteral("Panier moyen"), r.panierMoyen(), panier, QStringLiteral("#7B1FA2"), kGnf },
        { QStringLiteral("Nouveaux membres"), r.nouveauxMembres(), icons::personAdd, QStringLiteral("#006D75"),
            QString() },
        { QStringLiteral("Renouvellements"), r.renouvellements(), icons::renew, QStringLiteral("#5D4037"), QString() },
    };
    QList<QFrame*> tuiles;
    for (const Kpi& k : kpis) {
        // With no unit the value is a plain number, so 12 sales show as "12".
        const QString valeur = k.unite.isEmpty() ? QString::number(k.value) : moneyFormat(k.value, k.unite);
        QFrame* tile = tuile(k.label, valeur, k.icone, k.couleur, k.couleur, false, nullptr);
        // The fixed height keeps every KPI tile the same size, so the bottom-aligned values line
        // up. The value and icon share one colour, and no KPI tile is ever in alert.
        tile->setFixedHeight(108);
        tuiles.append(tile);
    }
    return grille(QStringLiteral("kpiGrid"), tuiles, large ? 4 : 2);
}

QWidget* exploitationRow(const SportFinanceReport& r, bool large)
{
    struct Item {
        QString label;
        QString valeur;
        Icone icone;
        bool alerte;
    };
    const auto actifs = [](const QColor& c, int taille) { return hubicons::verified(c, taille); };
    const auto bientot = [](const QColor& c, int taille) { return hubicons::clock(c, taille); };
    const auto estimation = [](const QColor& c, int taille) { return hubicons::insights(c, taille); };
    // Only the "expire within 7 days" tile can be in alert, and only when its count is above 0. It
    // then uses kRouge for value and icon. The other tiles use "#333" for the value and kGris for
    // the icon.
    const QList<Item> items {
        { QStringLiteral("Abonnements actifs"), QString::number(r.abonnementsActifs()), actifs, false },
        { QStringLiteral("Expirent sous 7 j"), QString::number(r.expirent7j()), bientot, r.expirent7j() > 0 },
        { QStringLiteral("Expirés"), QString::number(r.expires()), icons::calendarEmpty, false },
        { QStringLiteral("CA actifs (estim.)"), montant(r.valeurActifs()), estimation, false },
    };
    QList<QFrame*> tuiles;
    for (const Item& it : items) {
        QFrame* tile = tuile(it.label, it.valeur, it.icone, it.alerte ? kRouge : QStringLiteral("#333"),
            it.alerte ? kRouge : kGris, it.alerte, nullptr);
        // A minimum height rather than a fixed one, so a tile may grow when its label wraps.
        tile->setMinimumHeight(80);
        tuiles.append(tile);
    }
    return grille(QStringLiteral("exploitation"), tuiles, large ? 4 : 2);
}

QWidget* compositionCa(const SportFinanceReport& r)
{
    QFrame* card = carteBlanche(QStringLiteral("composition"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    // A revenue of 0 is replaced by 1 so the shares divide safely. Every share then shows the
    // amount times 100 as a percentage, which is 0 % when all the amounts are 0.
    const qint64 base = r.chiffreAffaires() == 0 ? 1 : r.chiffreAffaires();
    const auto ligne = [&](const QString& label, qint64 valeur, bool gras) {
        auto* rangee = new QHBoxLayout;
        const QString style = gras ? QStringLiteral("font-weight: bold;") : QString();
        // The label gives way to the amount and its share, which are never cut.
        auto* libelle = new ElidedLabel(label, card);
        libelle->setStyleSheet(style);
        rangee->addWidget(libelle, 1);
        auto* chiffre = plainLabel(montant(valeur), style, card);
        chiffre->setObjectName(QStringLiteral("montant"));
        rangee->addWidget(chiffre);
        // The share is rounded to the nearest percent: 750,000 out of 1,000,000 gives "75 %".
        // Rounded shares need not add up to 100.
        auto* part = plainLabel(QString::number(qRound64(double(valeur) / double(base) * 100.0)) + QStringLiteral(" %"),
            style + QStringLiteral("color: #666;"), card);
        part->setObjectName(QStringLiteral("part"));
        // The minimum width keeps the share column aligned from row to row.
        part->setMinimumWidth(50);
        part->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rangee->addWidget(part);
        layout->addLayout(rangee);
    };
    ligne(QStringLiteral("Montant abonnements"), r.montantAbonnements(), false);
    ligne(QStringLiteral("Frais d'inscription"), r.fraisInscription(), false);
    auto* divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    layout->addWidget(divider);
    ligne(QStringLiteral("Total encaissé"), r.chiffreAffaires(), true);
    // Reductions appear only as a note below the total, outside the rows and their shares, and
    // only when positive.
    if (r.reductions() > 0) {
        auto* note = plainLabel(QStringLiteral("Réductions commerciales sur la période : ") + montant(r.reductions()),
            QStringLiteral("color: %1; font-size: 12px;").arg(theme::css(theme::kTextMuted)), card);
        note->setObjectName(QStringLiteral("noteReductions"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    return card;
}

// The report holds the lines it shows, no more.
static_assert(kLignesMax <= SportFinanceLignes::kAffichees);

QWidget* tableVentes(const SportFinanceReport& r)
{
    // With no lines, a centred notice is returned in place of the card.
    if (r.lignes().isEmpty()) {
        auto* vide
            = plainLabel(QStringLiteral("Aucune vente sur cette période"), QStringLiteral("color: #666;"), nullptr);
        vide->setObjectName(QStringLiteral("aucuneVente"));
        vide->setAlignment(Qt::AlignCenter);
        return vide;
    }
    QFrame* card = carteBlanche(QStringLiteral("ventes"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(0);
    // At most kLignesMax rows are built: a report of 250 lines shows its first 100.
    const qsizetype n = std::min<qsizetype>(r.lignes().size(), kLignesMax);
    for (qsizetype i = 0; i < n; ++i) {
        const SportFinanceLigne& l = r.lignes()[i];
        // A divider goes before every row except the first, so n rows get n−1 dividers.
        if (i > 0) {
            auto* divider = new QFrame(card);
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
            layout->addWidget(divider);
        }
        auto* row = new QWidget(card);
        row->setObjectName(QStringLiteral("vente"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 8, 0, 8);
        auto* textes = new QVBoxLayout;
        // The name is cut and the subtitle wraps, so that the amount always has its room.
        auto* titre = new ElidedLabel(l.membre.isEmpty() ? QStringLiteral("—") : l.membre, row);
        titre->setStyleSheet(QStringLiteral("font-weight: bold;"));
        titre->setObjectName(QStringLiteral("titre"));
        auto* sous = plainLabel(sousTitreVente(l), QStringLiteral("color: #666; font-size: 12px;"), row);
        sous->setObjectName(QStringLiteral("sousTitre"));
        sous->setWordWrap(true);
        textes->addWidget(titre);
        textes->addWidget(sous);
        h->addLayout(textes, 1);
        auto* total = plainLabel(montant(l.montantTotal), QStringLiteral("font-weight: bold;"), row);
        total->setObjectName(QStringLiteral("total"));
        h->addWidget(total);
        layout->addWidget(row);
    }
    return card;
}

} // namespace financedashboard
