// The PDF form of the finance report.
#include "services/sport_finance_export_service.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QLocale>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <cmath>

#include "models/model_support.h"
#include "services/sport_finance_service.h"

namespace {

// Lists candidate files for the regular and bold faces on each platform, each list tried in order
// until one exists. On macOS the system supplemental folder comes before the other fonts folder.
SportFinanceExportService::Polices defaultPolices()
{
#if defined(Q_OS_MACOS)
    return { { QStringLiteral("/System/Library/Fonts/Supplemental/Arial.ttf"),
                 QStringLiteral("/Library/Fonts/Arial.ttf") },
        { QStringLiteral("/System/Library/Fonts/Supplemental/Arial Bold.ttf"),
            QStringLiteral("/Library/Fonts/Arial Bold.ttf") } };
#elif defined(Q_OS_WIN)
    return { { QStringLiteral("C:\\Windows\\Fonts\\arial.ttf") },
        { QStringLiteral("C:\\Windows\\Fonts\\arialbd.ttf") } };
#else
    // Debian's fonts-liberation: metric-compatible with Arial.
    return { { QStringLiteral("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf") },
        { QStringLiteral("/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf") } };
#endif
}

// Holds the process-wide font lists, set from the platform defaults on first use. polices()
// returns a copy and setPolices() replaces them for every later PDF.
SportFinanceExportService::Polices& reglage()
{
    static SportFinanceExportService::Polices polices = defaultPolices();
    return polices;
}

// Returns the first path that names an existing regular file. When the list is empty or no file
// exists it returns none, and _themeUnicode then gives no theme.
std::optional<QString> premierExistant(const QStringList& fichiers)
{
    for (const QString& fichier : fichiers) {
        if (QFileInfo(fichier).isFile())
            return fichier;
    }
    return std::nullopt;
}

// The family of a font file, loaded once per file.
QString famille(const QString& fichier)
{
    // Caches the family by file path, so each file is registered with the font database once per
    // process. A failed load is not cached: it throws again on each attempt.
    static QHash<QString, QString> chargees;
    if (const auto it = chargees.constFind(fichier); it != chargees.constEnd())
        return *it;
    const int id = QFontDatabase::addApplicationFont(fichier);
    const QStringList familles = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (familles.isEmpty())
        throw SportFinanceExportException(QStringLiteral("Impossible de lire la police %1.").arg(fichier));
    chargees.insert(fichier, familles.first());
    return familles.first();
}

// Formats an amount with the GNF label. The top-programmes table uses the result as is; the other
// tables pass it through _pdf.
QString argent(qint64 montant)
{
    return modelsupport::money(montant, QStringLiteral("GNF"));
}

// Writes the report into a document laid out on the writer's pages.
class Redacteur {
public:
    Redacteur(QTextDocument& document, const std::optional<SportFinanceTheme>& theme) :
        m_cursor(&document), m_theme(theme)
    {
    }

    // Appends a paragraph with its own spacing, sizes in points. The first paragraph of the
    // document, or the first after a table, reuses the empty block already under the cursor, so no
    // blank line is left at the top or after a table.
    void paragraphe(const QString& texte, double taille = 10, bool gras = false, double espaceAvant = 0)
    {
        QTextBlockFormat bloc;
        bloc.setTopMargin(points(espaceAvant));
        bloc.setBottomMargin(points(3));
        if (m_premier)
            m_cursor.setBlockFormat(bloc);
        else
            m_cursor.insertBlock(bloc);
        m_premier = false;
        m_cursor.insertText(texte, format(taille, gras));
    }

    // The first row is the header, in bold.
    void tableau(const QList<QStringList>& lignes, const QList<double>& largeurs, double taille, double espaceApres)
    {
        QTextTableFormat table;
        table.setBorder(points(0.5));
        table.setBorderCollapse(true);
        table.setBorderBrush(Qt::black);
        table.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        table.setCellSpacing(0);
        table.setCellPadding(points(2.5));
        table.setHeaderRowCount(1); // repeated at the top of each page
        table.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        table.setBottomMargin(points(espaceApres));
        QList<QTextLength> colonnes;
        for (double largeur : largeurs)
            colonnes.append(QTextLength(QTextLength::PercentageLength, largeur));
        table.setColumnWidthConstraints(colonnes);

        QTextTableCellFormat bordure;
        bordure.setBorder(points(0.5));
        bordure.setBorderBrush(Qt::black);
        bordure.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        bordure.setPadding(points(2.5));
        // Takes the row count from the list and the column count from the widths. Extra cells in a
        // row are dropped, and a row with fewer cells leaves the rest empty.
        QTextTable* t = m_cursor.insertTable(int(lignes.size()), int(largeurs.size()), table);
        for (int r = 0; r < lignes.size(); ++r) {
            for (int c = 0; c < lignes[r].size() && c < largeurs.size(); ++c) {
                // Cells start with the block format of the paragraph before the table: reset it.
                QTextTableCell cell = t->cellAt(r, c);
                cell.setFormat(bordure);
                QTextCursor cellule = cell.firstCursorPosition();
                cellule.setBlockFormat(QTextBlockFormat());
                cellule.insertText(lignes[r][c], format(taille, r == 0));
            }
        }
        // Moves the document cursor past the table, so the next paragraph follows it instead of
        // landing in a cell.
        m_cursor.movePosition(QTextCursor::End);
        m_premier = true; // the block after a table is already there
    }

private:
    // Lengths of the layout are pixels at 96 dpi, scaled by the layout to the writer's resolution.
    static double points(double pt) { return pt * 96.0 / 72.0; }

    // With a theme, the regular or bold family is named on each run. Without one, the document's
    // default font applies and only the size and weight are set.
    QTextCharFormat format(double taille, bool gras) const
    {
        QTextCharFormat f;
        if (m_theme)
            f.setFontFamilies({ gras ? m_theme->bold : m_theme->regular });
        f.setFontPointSize(taille);
        f.setFontWeight(gras ? QFont::Bold : QFont::Normal);
        return f;
    }

    QTextCursor m_cursor;
    std::optional<SportFinanceTheme> m_theme;
    bool m_premier = true;
};

// Builds the summary table: a header row, then one row per figure. The monthly-target row appears
// only when the report has a target. Its progression is rounded to a whole percent (0.456 shows 46
// %), or shown as "-" when there is none.
QList<QStringList> synthese(const SportFinanceReport& r)
{
    using S = SportFinanceExportService;
    QList<QStringList> lignes {
        { QStringLiteral("Indicateur"), QStringLiteral("Valeur") },
        { QStringLiteral("Chiffre d'affaires"), S::_pdf(argent(r.chiffreAffaires())) },
        { QStringLiteral("Abonnements"), S::_pdf(argent(r.montantAbonnements())) },
        { QStringLiteral("Frais inscription"), S::_pdf(argent(r.fraisInscription())) },
        { QStringLiteral("Réductions"), S::_pdf(argent(r.reductions())) },
        { QStringLiteral("Ventes"), QString::number(r.nombreVentes()) },
        { QStringLiteral("Panier moyen"), S::_pdf(argent(r.panierMoyen())) },
        { QStringLiteral("Nouveaux / Renouvel."),
            QStringLiteral("%1 / %2").arg(r.nouveauxMembres()).arg(r.renouvellements()) },
        { QStringLiteral("Actifs / Exp. 7j"),
            QStringLiteral("%1 / %2").arg(r.abonnementsActifs()).arg(r.expirent7j()) },
    };
    if (const std::optional<qint64> objectif = r.objectifMensuel()) {
        const std::optional<double> progression = r.progressionObjectif();
        const QString pourcent
            = progression ? QString::number(qint64(std::round(*progression * 100))) : QStringLiteral("-");
        lignes.append({ QStringLiteral("Objectif mensuel"),
            S::_pdf(argent(*objectif) + QStringLiteral(" (") + pourcent + QStringLiteral(" %)")) });
    }
    return lignes;
}

// A name longer than 22 characters is cut to 22 characters followed by "...": a 30-character name
// becomes 25 characters.
QString nomCourt(const QString& nom)
{
    return nom.size() > 22 ? nom.left(22) + QStringLiteral("...") : nom;
}

} // namespace

SportFinanceExportService::Polices SportFinanceExportService::polices()
{
    return reglage();
}

// Replaces the font lists for later PDFs. Families already loaded by famille stay cached by path.
void SportFinanceExportService::setPolices(Polices polices)
{
    reglage() = std::move(polices);
}

// Replaces typographic characters with ASCII ones. Narrow, non-breaking, figure and thin spaces
// become spaces; en and em dashes become hyphens; the ellipsis becomes three dots; curly single
// quotes become apostrophes; guillemets become double quotes. All other text is returned
// unchanged.
QString SportFinanceExportService::_pdf(QString texte)
{
    for (const char16_t espace : { u'\u202F', u'\u00A0', u'\u2007', u'\u2009' })
        texte.replace(QChar(espace), QLatin1Char(' '));
    texte.replace(QChar(u'\u2013'), QLatin1Char('-'));
    texte.replace(QChar(u'\u2014'), QLatin1Char('-'));
    texte.replace(QChar(u'\u2026'), QStringLiteral("..."));
    texte.replace(QChar(u'\u2019'), QLatin1Char('\''));
    texte.replace(QChar(u'\u2018'), QLatin1Char('\''));
    texte.replace(QChar(u'\u00AB'), QLatin1Char('"'));
    texte.replace(QChar(u'\u00BB'), QLatin1Char('"'));
    return texte;
}

// Decides the PDF's fonts. Whether a theme exists depends only on the regular list; bold falls
// back to the regular family when no bold file exists. A listed file that the font database
// rejects throws SportFinanceExportException.
std::optional<SportFinanceTheme> SportFinanceExportService::_themeUnicode()
{
    const Polices& p = reglage();
    const std::optional<QString> reguliere = premierExistant(p.regulieres);
    if (!reguliere)
        return std::nullopt;
    SportFinanceTheme theme;
    theme.regular = famille(*reguliere);
    const std::optional<QString> grasse = premierExistant(p.grasses);
    theme.bold = grasse ? famille(*grasse) : theme.regular;
    return theme;
}

// Builds the whole report into a QTextDocument, then prints it once into an in-memory PDF, A4
// portrait with 20 mm margins. An empty result throws.
QCoro::Task<QByteArray> SportFinanceExportService::_genererPdf(SportFinanceReport report)
{
    const std::optional<SportFinanceTheme> theme = _themeUnicode();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(
            QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Rapport financier - Korvana"));
        writer.setCreator(QStringLiteral("Korvana"));

        QTextDocument document;
        document.setDocumentMargin(0);
        // With a theme, text outside the explicit character formats also uses the regular family;
        // without one, Qt's default font is kept.
        if (theme)
            document.setDefaultFont(QFont(theme->regular, 10));

        Redacteur r(document, theme);
        r.paragraphe(QStringLiteral("Rapport financier - Korvana"), 18, true);
        r.paragraphe(QStringLiteral("Période : ") + _periodeLabel(report));
        if (SportFinanceService::_filtreActif(report.filtreProgramme()))
            r.paragraphe(QStringLiteral("Programme : ") + _pdf(report.filtreProgramme()));
        if (SportFinanceService::_filtreActif(report.filtrePaiement()))
            r.paragraphe(QStringLiteral("Paiement : ") + _pdf(report.filtrePaiement()));

        r.paragraphe(QStringLiteral("Synthèse"), 12, true, 12);
        r.tableau(synthese(report), { 55, 45 }, 10, 16);

        const QList<SportFinanceTotaux::Entree> top = report.topProgrammes();
        if (!top.isEmpty()) {
            r.paragraphe(QStringLiteral("Top programmes"), 12, true);
            QList<QStringList> lignes { { QStringLiteral("Programme"), QStringLiteral("CA (GNF)") } };
            // Lists at most six programmes, in the order topProgrammes gives them.
            for (qsizetype i = 0; i < top.size() && i < 6; ++i)
                lignes.append({ _pdf(top[i].first), argent(top[i].second) });
            r.tableau(lignes, { 60, 40 }, 10, 16);
        }

        const QList<SportFinanceLigne>& ventes = report.lignes();
        r.paragraphe(QStringLiteral("Détail des ventes (%1)").arg(report.nombreLignes()), 12, true);
        // The heading counts every line of the report, but the table holds at most 80 of them, so
        // this notice appears only when some lines are left out.
        if (report.nombreLignes() > 80)
            r.paragraphe(QStringLiteral("Affichage limité aux 80 premières lignes."), 9);
        const QLocale fr(QLocale::French, QLocale::France);
        QList<QStringList> lignes { { QStringLiteral("Date"), QStringLiteral("Membre"), QStringLiteral("Programme"),
            QStringLiteral("Paiement"), QStringLiteral("Total") } };
        for (qsizetype i = 0; i < ventes.size() && i < 80; ++i) {
            const SportFinanceLigne& l = ventes[i];
            // Writes dates as day/month/year with hours and minutes, in the French locale.
            lignes.append({ fr.toString(l.date, QStringLiteral("dd/MM/yyyy HH:mm")), _pdf(nomCourt(l.membre)),
                _pdf(l.programme), _pdf(l.moyenPaiement), _pdf(argent(l.montantTotal)) });
        }
        // Column widths are percentages of the page width and add up to 100. This table uses 8 pt
        // text and no space after it.
        r.tableau(lignes, { 17, 31, 20, 14, 18 }, 8, 0);

        // Laid out once, when the content is complete (a layout made first would follow every
        // edit), on the writer's own page size: printed as laid out, without page numbers.
        document.documentLayout()->setPaintDevice(&writer);
        // Sets the page size in the writer's device units, so each page of the layout prints as
        // one page.
        document.setPageSize(QSizeF(writer.width(), writer.height()));
        document.print(&writer);
    }
    buffer.close();
    if (bytes.isEmpty())
        throw SportFinanceExportException(QStringLiteral("Impossible de générer le rapport PDF."));
    co_return bytes;
}
