/*
 * Helpers that build a finance report's data and read back what the exporters produce: a PDF's
 * page count and text, and the cells and sheet names of an xlsx workbook. The workbook readers
 * pipe single archive members out through the unzip command and parse them with QXmlStreamReader.
 * lireFeuille resolves shared-string cells through xl/sharedStrings.xml before it keys cells by
 * reference. pdfText pipes the bytes through pdftotext the same way, so the unzip and pdftotext
 * commands must be on the path.
 */
#pragma once

#include <QBuffer>
#include <QMap>
#include <QPdfDocument>
#include <QProcess>
#include <QXmlStreamReader>

#include "models/sport_finance_report.h"

namespace financetest {

// A March 2026 report with n lines, newest first; member names "Membre 001" and on.
inline SportFinanceReport::Donnees donneesRapport(int n)
{
    // Only the lines, their count in nombreVentes and the filter lists follow n; the totals and
    // counters are fixed and are not the sum of the lines.
    SportFinanceReport::Donnees d;
    d.periode = { QDate(2026, 3, 1), QDate(2026, 3, 31) };
    d.chiffreAffaires = 250000;
    d.montantAbonnements = 210000;
    d.fraisInscription = 40000;
    d.reductions = 10000;
    d.nombreVentes = n;
    d.panierMoyen = 125000;
    d.nouveauxMembres = 1;
    d.renouvellements = 1;
    d.abonnementsActifs = 12;
    d.expirent7j = 3;
    d.parProgramme.ajouter("Yoga", 1234567);
    d.parProgramme.ajouter("Boxe", 45000);
    for (int i = 0; i < n; ++i) {
        SportFinanceLigne l;
        l.id = QString("s%1").arg(i);
        l.date = QDateTime(QDate(2026, 3, 31), QTime(20, 0)).addSecs(-600 * i);
        // Padded to three digits, so i = 0 gives "Membre 001" and i = 119 gives "Membre 120".
        l.membre = QString("Membre %1").arg(i + 1, 3, 10, QLatin1Char('0'));
        l.programme = "Yoga";
        l.typePeriode = "Mensuel";
        l.moyenPaiement = "Cash";
        l.montantAbonnement = 100000 + i;
        // Only the newest line carries registration fees.
        l.fraisInscription = i == 0 ? 40000 : 0;
        l.reduction = 500;
        l.montantTotal = 140000 + i;
        l.dureeUnites = 2;
        d.lignes.append(l);
    }
    d.programmesDisponibles = { "Tout", "Boxe", "Yoga" };
    d.paiementsDisponibles = { "Tout", "Cash" };
    d.filtreProgramme = "Tout";
    d.filtrePaiement = "Tout";
    return d;
}

// Answers -1 when QPdfDocument cannot load the bytes, so unreadable bytes never match a real page
// count.
inline int pdfPages(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    return doc.status() == QPdfDocument::Status::Ready ? doc.pageCount() : -1;
}

// The text of every page, as poppler's pdftotext extracts it; ligatures ("ﬁ") as their letters.
inline QString pdfText(const QByteArray& bytes)
{
    QProcess p;
    p.start("pdftotext", { "-enc", "UTF-8", "-", "-" });
    p.write(bytes);
    p.closeWriteChannel();
    p.waitForFinished();
    // The NFKC normalisation turns ligatures into their letters; output is read only after the
    // process has ended.
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

inline QByteArray unzip(const QString& archive, const QString& member)
{
    QProcess p;
    // With -p the member's bytes go to standard output and nothing is extracted to disk; only
    // stdout is read, so unzip's messages never mix into the bytes.
    p.start("unzip", { "-p", archive, member });
    p.waitForFinished();
    return p.readAllStandardOutput();
}

struct Cellule {
    QString type; // "n" for a number, else the cell's t attribute ("inlineStr", "s", "str")
    QString valeur;
};

// The cells of one sheet by reference ("A1"), with the number of rows that hold a cell.
struct Feuille {
    QMap<QString, Cellule> cellules;
    int lignes = 0;
};

inline Feuille lireFeuille(const QString& archive, int numero)
{
    QStringList partages;
    // Shared strings are kept in document order, so an "s" cell, whose value is an index, can be
    // resolved by position.
    QXmlStreamReader strings(unzip(archive, "xl/sharedStrings.xml"));
    while (!strings.atEnd()) {
        if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == u"t")
            partages.append(strings.readElementText());
    }
    Feuille f;
    QXmlStreamReader xml(unzip(archive, QString("xl/worksheets/sheet%1.xml").arg(numero)));
    QString ref;
    Cellule cellule;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"row") {
                // Every row element is counted, the header row included, so 120 data lines give
                // 121.
                ++f.lignes;
            } else if (xml.name() == u"c") {
                ref = xml.attributes().value("r").toString();
                const QString t = xml.attributes().value("t").toString();
                // A cell without a t attribute is taken as a number.
                cellule = { t.isEmpty() ? QString("n") : t, QString() };
            } else if (xml.name() == u"v" || xml.name() == u"t") {
                // Both a value element and an inline string's t element fill the cell being read;
                // an index that is out of range resolves to an empty string.
                cellule.valeur = xml.readElementText();
                if (cellule.type == "s")
                    cellule.valeur = partages.value(cellule.valeur.toInt());
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"c") {
            // A cell is stored only when its element closes, so ref and cellule belong to the same
            // c element; a later cell with the same reference replaces the earlier one.
            f.cellules.insert(ref, cellule);
        }
    }
    return f;
}

inline QStringList nomsFeuilles(const QString& archive)
{
    QStringList noms;
    QXmlStreamReader xml(unzip(archive, "xl/workbook.xml"));
    while (!xml.atEnd()) {
        // Names come in the order workbook.xml lists them.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"sheet")
            noms.append(xml.attributes().value("name").toString());
    }
    return noms;
}

} // namespace financetest
