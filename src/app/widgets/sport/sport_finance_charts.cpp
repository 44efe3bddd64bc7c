/*
 * Builds the finance screen's chart widgets on the numbers from financecharts: a bar chart of
 * amounts per key, a donut pie with its legend, and a list of bars per entry. The bar chart takes
 * its keys, values and scale once in its constructor, then redraws on each animation step. Its
 * axeBas() measures the labels in the font paintEvent draws them with, so the layout it answers
 * matches what is painted. The pie section and the breakdown list are built once, each inside a
 * titled white card from carteTitree, and show a centred "Aucune donnée" label when there is
 * nothing to draw.
 */
#include "widgets/sport/sport_finance_charts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>

#include "theme.h"
#include "utils/hex_color.h"
#include "widgets/text_labels.h"

using namespace financecharts;

namespace {

const QString kGnf = QStringLiteral("GNF");

QFrame* carte(const QString& nom, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(nom);
    // The selector names the frame, so the white background and rounded border reach the card
    // alone and not its child labels, which are QFrames too.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E0E0E0;"
                                       " border-radius: 12px; }")
                            .arg(nom));
    return card;
}

QLabel* titreCarte(const QString& titre, QWidget* parent)
{
    auto* label = plainLabel(titre, QStringLiteral("font-weight: bold; font-size: 15px;"), parent);
    label->setObjectName(QStringLiteral("titreGraphique"));
    return label;
}

// Lays the owner out as one white card with the title on top; answers the card's layout.
QVBoxLayout* carteTitree(QWidget* owner, const QString& nom, const QString& titre)
{
    // The outer layout has no margins, so the card fills the owner; callers recover the card from
    // the returned layout's parentWidget().
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* card = carte(nom, owner);
    outer->addWidget(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(titreCarte(titre, card));
    return layout;
}

QLabel* aucuneDonnee(QWidget* parent)
{
    auto* label = plainLabel(
        QStringLiteral("Aucune donnée"), QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), parent);
    label->setObjectName(QStringLiteral("aucuneDonnee"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

SportFinanceEvolutionChart::SportFinanceEvolutionChart(
    const SportFinanceTotaux& montants, bool quotidien, QWidget* parent) :
    QWidget(parent), m_cles(_sortedKeys(montants)), m_quotidien(quotidien), m_haut(hautEchelle(montants))
{
    setObjectName(QStringLiteral("evolution"));
    // m_valeurs holds one amount per key at the same index, which paintEvent relies on.
    for (const QString& cle : m_cles)
        m_valeurs.append(montants.value(cle));
    // Without keys the widget shows only a muted message at kHauteurVide and starts no animation,
    // and paintEvent draws nothing.
    if (m_cles.isEmpty()) {
        setFixedHeight(kHauteurVide);
        auto* layout = new QVBoxLayout(this);
        auto* vide = plainLabel(QStringLiteral("Aucune vente sur la période"),
            QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), this);
        vide->setObjectName(QStringLiteral("aucuneVenteGraphique"));
        vide->setAlignment(Qt::AlignCenter);
        layout->addWidget(vide);
        return;
    }
    setFixedHeight(kHauteurBarres);
    // The animation, owned by the widget, moves m_avance from 0 to 1 over 150 ms; each step
    // repaints, and every bar's height is scaled by it, so all bars grow together.
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_avance = v.toDouble();
        update();
    });
    m_animation->start();
}

AxeBas SportFinanceEvolutionChart::axeBas() const
{
    // Measured with the font paintEvent sets, so the widths and thickness match the drawn text.
    const QFontMetricsF fm(policeAxe(font()));
    // The same step and centres as the bars in paintEvent, whose zone also starts at kAxeGauche
    // and spans width() − kAxeGauche − 6. Example: width 400 with 4 keys gives a step of 86.5 and
    // centres at 91.25, 177.75, 264.25 and 350.75.
    const double pasX = (width() - kAxeGauche - 6) / double(m_cles.size());
    QList<double> centres;
    QList<double> largeurs;
    double epaisseur = 0;
    for (qsizetype i = 0; i < m_cles.size(); ++i) {
        const QString label = _labelCle(m_cles[i], m_quotidien);
        centres.append(kAxeGauche + pasX * (double(i) + 0.5));
        largeurs.append(std::ceil(fm.horizontalAdvance(label)));
        // The thickness is the tallest label's ink, which is the width an upright label takes.
        epaisseur = std::max(epaisseur, std::ceil(fm.tightBoundingRect(label).height()));
    }
    return disposerAxeBas(centres, largeurs, epaisseur, width());
}

void SportFinanceEvolutionChart::paintEvent(QPaintEvent*)
{
    if (m_cles.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(policeAxe(font()));
    const AxeBas axe = axeBas();
    // The plot starts 6 px from the top and ends at height() − axe.hauteur, leaving the label band
    // under it; a taller band for upright labels shortens the bars.
    const QRectF zone(kAxeGauche, 6, width() - kAxeGauche - 6, height() - axe.hauteur - 6);
    // Maps an amount to a y: 0 at the zone's bottom, m_haut at its top. hautEchelle never answers
    // 0, so the division holds.
    const auto yPour = [&](double v) { return zone.bottom() - v / m_haut * zone.height(); };
    const QColor gris = QColor::fromRgba(theme::kTextMuted);

    // Horizontal grid and left labels, every quarter of the scale.
    const double pas = pasGrille(m_haut);
    // Five lines, 0 to 4 × pas, each with its value right-aligned in the 42-pixel margin left of
    // the zone.
    for (int i = 0; i <= 4; ++i) {
        const double v = pas * i;
        const double y = yPour(v);
        p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 1));
        p.drawLine(QPointF(zone.left(), y), QPointF(zone.right(), y));
        p.setPen(gris);
        p.drawText(QRectF(0, y - 8, kAxeGauche - 6, 16), Qt::AlignRight | Qt::AlignVCenter, _formatAxis(v));
    }

    const qsizetype n = m_cles.size();
    const double pasX = zone.width() / double(n);
    const int largeur = largeurBarre(n);
    for (qsizetype i = 0; i < n; ++i) {
        const double centre = zone.left() + pasX * (double(i) + 0.5);
        // Example: amount 100 with m_haut 115 and a 192-pixel zone gives about 167 px once the
        // animation ends, about 83 halfway. Zero or negative amounts, and every bar on a frame
        // with m_avance 0, give no height and are skipped.
        const double haut = double(m_valeurs[i]) * m_avance / m_haut * zone.height();
        if (haut > 0) {
            const QRectF barre(centre - largeur / 2.0, zone.bottom() - haut, largeur, haut);
            QPainterPath path;
            // The corner radius is capped at the bar's height so a short bar's rounded top stays
            // within it; only the top corners are rounded, each a quadratic curve through the
            // corner point.
            const double r = std::min<double>(kRayonCoins, haut);
            path.moveTo(barre.bottomLeft());
            path.lineTo(barre.left(), barre.top() + r);
            path.quadTo(barre.topLeft(), QPointF(barre.left() + r, barre.top()));
            path.lineTo(barre.right() - r, barre.top());
            path.quadTo(barre.topRight(), QPointF(barre.right(), barre.top() + r));
            path.lineTo(barre.bottomRight());
            path.closeSubpath();
            p.fillPath(path, QColor::fromRgba(theme::kPrimary));
        }
    }

    // A label under every position.
    p.setPen(gris);
    for (qsizetype i = 0; i < n; ++i) {
        const QString label = _labelCle(m_cles[i], m_quotidien);
        // The rects' y counts from the band's top, so they are moved down to the zone's bottom.
        const QRectF rect = axe.rects[i].translated(0, zone.bottom());
        if (!axe.debout) {
            p.drawText(rect, Qt::AlignCenter | Qt::TextDontClip, label);
            continue;
        }
        // Upright, reading upwards, ending just under the axis.
        p.save();
        // After rotating by −90°, local x points up the screen and local y to the right; the rect
        // from x −height to 0 therefore hangs below the axis, and right alignment ends the text at
        // the origin, on the axis. The rect's height serves as the label's length and its width as
        // its thickness.
        p.translate(rect.center().x(), rect.top());
        p.rotate(-90);
        p.drawText(QRectF(-rect.height(), -rect.width() / 2.0, rect.height(), rect.width()),
            Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, label);
        p.restore();
    }
}

SportFinancePie::SportFinancePie(QList<PartPie> parts, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pie"));
    // Only the first kSectionsMax parts are drawn, and the sweeps are computed from these kept
    // parts.
    m_parts = parts.mid(0, kSectionsMax);
    m_balayages = balayagesPie(m_parts);
    setMinimumSize(2 * kRayonPie + 8, 2 * kRayonPie + 8);
}

void SportFinancePie::paintEvent(QPaintEvent*)
{
    if (m_parts.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = rect().center();
    const QRectF disque(centre.x() - kRayonPie, centre.y() - kRayonPie, 2 * kRayonPie, 2 * kRayonPie);
    const QRectF trou(centre.x() - kRayonTrou, centre.y() - kRayonTrou, 2 * kRayonTrou, 2 * kRayonTrou);
    // Qt angles run counterclockwise from 3 o'clock, so 90 is 12 o'clock, and the negated sweeps
    // go clockwise from there.
    double debut = 90.0;
    QList<double> bords;
    for (int i = 0; i < m_parts.size(); ++i) {
        const double etendue = -m_balayages[i];
        QPainterPath path;
        // Each section is a ring segment: along the outer arc, a straight edge to the inner
        // circle, back along the inner arc the other way, then closed.
        path.arcMoveTo(disque, debut);
        path.arcTo(disque, debut, etendue);
        path.arcTo(trou, debut + etendue, -etendue);
        path.closeSubpath();
        p.fillPath(path, m_parts[i].couleur);
        // Each section's start angle is kept so its gap can be drawn afterwards, over all the
        // fills.
        bords.append(debut);
        debut += etendue;
    }
    // The gaps between sections, not past the ring.
    if (m_parts.size() > 1) {
        p.setPen(QPen(Qt::white, kEcartPie, Qt::SolidLine, Qt::FlatCap));
        for (double angle : bords) {
            const double a = qDegreesToRadians(angle);
            // The sine is negated because screen y grows downward while the angles run
            // counterclockwise.
            const QPointF dir(std::cos(a), -std::sin(a));
            // The line spans the ring's full width, half a pixel past each edge, with flat caps so
            // it ends there.
            p.drawLine(centre + dir * (kRayonTrou - 0.5), centre + dir * (kRayonPie + 0.5));
        }
    }
    p.setFont(policeEtiquette(font()));
    p.setPen(Qt::white);
    debut = 90.0;
    for (int i = 0; i < m_parts.size(); ++i) {
        const double etendue = -m_balayages[i];
        if (const std::optional<QString>& etiquette = m_parts[i].etiquette) {
            // A label sits at its section's middle angle, on the circle halfway through the ring,
            // radius (52 + 28) ÷ 2 = 40. Example: a 90° section starting at 12 o'clock is labelled
            // at 45°, about 28 px right of and 28 px above the centre.
            const double a = qDegreesToRadians(debut + etendue / 2.0);
            const double r = (kRayonPie + kRayonTrou) / 2.0;
            const QPointF pos = centre + QPointF(std::cos(a), -std::sin(a)) * r;
            p.drawText(QRectF(pos.x() - 20, pos.y() - 8, 40, 16), Qt::AlignCenter, *etiquette);
        }
        debut += etendue;
    }
}

SportFinancePieSection::SportFinancePieSection(
    const QString& titre, const SportFinanceTotaux& montants, QWidget* parent) :
    QWidget(parent)
{
    setObjectName(QStringLiteral("pieSection"));
    QVBoxLayout* layout = carteTitree(this, QStringLiteral("carteRepartition"), titre);
    QWidget* card = layout->parentWidget();
    const QList<PartPie> parts = partsPie(montants);
    // Without parts, or when the parts add up to 0, the card holds only the no-data label.
    if (parts.isEmpty() || totalPie(montants) == 0) {
        layout->addWidget(aucuneDonnee(card));
        return;
    }
    auto* rangee = new QWidget(card);
    rangee->setFixedHeight(160);
    auto* moities = new QHBoxLayout(rangee);
    moities->setContentsMargins(0, 0, 0, 0);
    // Pie and legend split the 160-pixel row evenly; the pie receives all parts but keeps the
    // first kSectionsMax, while the legend lists only the first kLegendeMax.
    moities->addWidget(new SportFinancePie(parts, rangee), 1);
    auto* legende = new QWidget(rangee);
    legende->setObjectName(QStringLiteral("legende"));
    auto* lignes = new QVBoxLayout(legende);
    lignes->setContentsMargins(0, 0, 0, 0);
    lignes->setSpacing(4);
    // A stretch above and below the lines centres the legend vertically.
    lignes->addStretch();
    for (const PartPie& part : parts.mid(0, kLegendeMax)) {
        auto* ligne = new QWidget(legende);
        ligne->setObjectName(QStringLiteral("ligneLegende"));
        auto* h = new QHBoxLayout(ligne);
        h->setContentsMargins(0, 0, 0, 0);
        auto* point = new QFrame(ligne);
        point->setFixedSize(10, 10);
        // A 10-pixel square with a 5-pixel radius draws as a dot in the part's colour, matching
        // its section.
        point->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(part.couleur.name()));
        h->addWidget(point);
        h->addWidget(new ElidedLabel(part.label, ligne), 1);
        h->addWidget(plainLabel(moneyFormat(part.montant, kGnf), QStringLiteral("font-weight: bold;"), ligne));
        lignes->addWidget(ligne);
    }
    lignes->addStretch();
    moities->addWidget(legende, 1);
    layout->addWidget(rangee);
}

SportFinanceBreakdownList::SportFinanceBreakdownList(const QString& titre,
    const QList<SportFinanceTotaux::Entree>& entrees, const SportFinanceTotaux& ventes, QWidget* parent) :
    QWidget(parent)
{
    setObjectName(QStringLiteral("breakdown"));
    QVBoxLayout* layout = carteTitree(this, QStringLiteral("carteProgrammes"), titre);
    QWidget* card = layout->parentWidget();
    if (entrees.isEmpty()) {
        layout->addWidget(aucuneDonnee(card));
        return;
    }
    const QList<double> fractions = fractionsBarres(entrees);
    const QString primary = QColor::fromRgba(theme::kPrimary).name();
    for (int i = 0; i < entrees.size(); ++i) {
        const auto& [nom, montant] = entrees[i];
        auto* rangee = new QHBoxLayout;
        rangee->addWidget(new ElidedLabel(nom, card), 1);
        rangee->addWidget(plainLabel(moneyFormat(montant, kGnf), QStringLiteral("font-weight: bold;"), card));
        layout->addLayout(rangee);
        // The sale count shows only for names found in ventes.
        if (ventes.contains(nom)) {
            auto* compte = plainLabel(QString::number(ventes.value(nom)) + QStringLiteral(" vente(s)"),
                QStringLiteral("color: %1; font-size: 11px;").arg(theme::css(theme::kTextMuted)), card);
            compte->setObjectName(QStringLiteral("compteVentes"));
            layout->addWidget(compte);
        }
        auto* barre = new QProgressBar(card);
        barre->setObjectName(QStringLiteral("barreProgramme"));
        // The 0 … 1000 range keeps three decimals of the fraction: 0.4567 becomes 457.
        barre->setRange(0, 1000);
        barre->setValue(int(qRound(fractions[i] * 1000)));
        barre->setTextVisible(false);
        barre->setFixedHeight(6);
        barre->setStyleSheet(QStringLiteral("QProgressBar { background: #EEEEEE; border: none; border-radius: 3px; }"
                                            " QProgressBar::chunk { background: %1; border-radius: 3px; }")
                                 .arg(primary));
        layout->addWidget(barre);
    }
}
