// The spreadsheet form of the finance report.
#include "services/sport_finance_export_service.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <xlsxwriter.h>

#include <qcoro/qcorofuture.h>

#include "app_services.h"
#include "engine/clock.h"
#include "engine/file_opener.h"
#include "engine/private_file.h"
#include "engine/service_names.h"
#include "services/sport_finance_service.h"

namespace {

const QString kEchec = QStringLiteral("Impossible de générer le fichier Excel.");

// Writes the cells, remembering whether any write failed.
class Feuille {
public:
    explicit Feuille(lxw_worksheet* sheet) : m_sheet(sheet) { }

    void texte(int row, int col, const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        m_ok
            = worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), nullptr) == LXW_NO_ERROR
            && m_ok;
    }
    void entier(int row, int col, qint64 value)
    {
        m_ok = worksheet_write_number(m_sheet, lxw_row_t(row), lxw_col_t(col), double(value), nullptr) == LXW_NO_ERROR
            && m_ok;
    }
    bool ok() const { return m_ok; }

private:
    lxw_worksheet* m_sheet;
    bool m_ok = true;
};

bool ecrireResume(lxw_worksheet* sheet, const SportFinanceReport& r)
{
    using S = SportFinanceExportService;
    bool ok = S::_ligneResume(sheet, 0, QStringLiteral("Boutique"), QStringLiteral("Korvana"));
    ok = S::_ligneResume(sheet, 1, QStringLiteral("Période"), S::_periodeLabel(r)) && ok;
    if (SportFinanceService::_filtreActif(r.filtreProgramme()))
        ok = S::_ligneResume(sheet, 2, QStringLiteral("Programme"), r.filtreProgramme()) && ok;
    if (SportFinanceService::_filtreActif(r.filtrePaiement()))
        ok = S::_ligneResume(sheet, 3, QStringLiteral("Paiement"), r.filtrePaiement()) && ok;
    const QList<QPair<QString, qint64>> chiffres {
        { QStringLiteral("Chiffre d'affaires (GNF)"), r.chiffreAffaires() },
        { QStringLiteral("Montant abonnements (GNF)"), r.montantAbonnements() },
        { QStringLiteral("Frais d'inscription (GNF)"), r.fraisInscription() },
        { QStringLiteral("Réductions (GNF)"), r.reductions() },
        { QStringLiteral("Nombre de ventes"), r.nombreVentes() },
        { QStringLiteral("Panier moyen (GNF)"), r.panierMoyen() },
        { QStringLiteral("Nouveaux membres"), r.nouveauxMembres() },
        { QStringLiteral("Renouvellements"), r.renouvellements() },
        { QStringLiteral("Abonnements actifs"), r.abonnementsActifs() },
        { QStringLiteral("Expirent sous 7 j"), r.expirent7j() },
    };
    for (int i = 0; i < chiffres.size(); ++i)
        ok = S::_ligneResume(sheet, 5 + i, chiffres[i].first, QString::number(chiffres[i].second)) && ok;
    if (const std::optional<qint64> objectif = r.objectifMensuel())
        ok = S::_ligneResume(sheet, 15, QStringLiteral("Objectif mensuel (GNF)"), QString::number(*objectif)) && ok;
    return ok;
}

bool ecrireVentes(lxw_worksheet* sheet, const SportFinanceReport& r)
{
    Feuille f(sheet);
    const QStringList entetes { QStringLiteral("Date"), QStringLiteral("Membre"), QStringLiteral("Programme"),
        QStringLiteral("Type période"), QStringLiteral("Paiement"), QStringLiteral("Durée"),
        QStringLiteral("Abonnement (GNF)"), QStringLiteral("Frais inscr. (GNF)"), QStringLiteral("Réduction (GNF)"),
        QStringLiteral("Total (GNF)") };
    for (int c = 0; c < entetes.size(); ++c)
        f.texte(0, c, entetes[c]);
    const QLocale fr(QLocale::French, QLocale::France);
    int row = 1;
    for (const SportFinanceLigne& l : r.lignes()) {
        f.texte(row, 0, fr.toString(l.date, QStringLiteral("dd/MM/yyyy HH:mm")));
        f.texte(row, 1, l.membre);
        f.texte(row, 2, l.programme);
        f.texte(row, 3, l.typePeriode);
        f.texte(row, 4, l.moyenPaiement);
        f.entier(row, 5, l.dureeUnites);
        f.entier(row, 6, l.montantAbonnement);
        f.entier(row, 7, l.fraisInscription);
        f.entier(row, 8, l.reduction);
        f.entier(row, 9, l.montantTotal);
        ++row;
    }
    return f.ok();
}

// What the worker hands back: the bytes, or the failure's text.
struct Classeur {
    QByteArray bytes;
    QString erreur;
};

// A year of sales makes a large workbook: it is written on a worker, not on the event loop.
// (Not a lambda inside the coroutine: GCC 12 destroys a coroutine parameter captured by copy twice.)
QFuture<Classeur> classeurSurUnWorker(const SportFinanceReport& report)
{
    return QtConcurrent::run([report]() -> Classeur {
        try {
            return { SportFinanceExportService::_classeur(report), QString() };
        } catch (const SportFinanceExportException& e) {
            return { QByteArray(), e.message() };
        } catch (...) {
            return { QByteArray(), kEchec };
        }
    });
}

} // namespace

bool SportFinanceExportService::_ligneResume(lxw_worksheet* sheet, int row, const QString& label, const QString& value)
{
    Feuille f(sheet);
    f.texte(row, 0, label);
    f.texte(row, 1, value);
    return f.ok();
}

QByteArray SportFinanceExportService::_classeur(const SportFinanceReport& report)
{
    // This libxlsxwriter writes only to files: a private directory holds the file and the
    // writer's own temporary files, and goes away with them.
    QTemporaryDir dossier;
    if (!dossier.isValid())
        throw SportFinanceExportException(kEchec);
    const QByteArray chemin = QFile::encodeName(dossier.filePath(QStringLiteral("rapport.xlsx")));
    QByteArray tmp = QFile::encodeName(dossier.path());
    lxw_workbook_options options {};
    options.constant_memory = LXW_TRUE; // rows go to disk as they are written
    options.tmpdir = tmp.data();
    lxw_workbook* workbook = workbook_new_opt(chemin.constData(), &options);
    if (!workbook)
        throw SportFinanceExportException(kEchec);
    lxw_worksheet* resume = workbook_add_worksheet(workbook, "Résumé");
    lxw_worksheet* ventes = workbook_add_worksheet(workbook, "Ventes");
    bool ok = resume && ventes;
    ok = ok && ecrireResume(resume, report);
    ok = ok && ecrireVentes(ventes, report);
    ok = workbook_close(workbook) == LXW_NO_ERROR && ok;
    if (!ok)
        throw SportFinanceExportException(kEchec);

    return _lireClasseur(dossier.filePath(QStringLiteral("rapport.xlsx")));
}

QByteArray SportFinanceExportService::_lireClasseur(const QString& chemin)
{
    QFile fichier(chemin);
    QByteArray bytes;
    if (fichier.open(QIODevice::ReadOnly))
        bytes = fichier.readAll();
    if (bytes.isEmpty())
        throw SportFinanceExportException(kEchec);
    return bytes;
}

SportFinanceExcel SportFinanceExportService::_ecrireEtOuvrir(const QByteArray& bytes, const QString& nom)
{
    const QString chemin = QDir::tempPath() + u'/' + nom;
    try {
        engine::replaceFilePrivately(chemin, bytes, engine::SymlinkAtPath::refuse);
    } catch (const engine::FileWriteError&) {
        throw SportFinanceExportException(QStringLiteral("Impossible d'écrire le fichier ") + chemin + u'.');
    }
    const auto opener = app::registry().find<engine::FileOpener>(engine::services::kFileOpener);
    return { chemin, opener && opener->open(chemin) };
}

QCoro::Task<SportFinanceExcel> SportFinanceExportService::exporterExcel(SportFinanceReport report)
{
    const Classeur classeur = co_await classeurSurUnWorker(report);
    if (!classeur.erreur.isEmpty())
        throw SportFinanceExportException(classeur.erreur);
    const qint64 ms = engine::Clock::instance().nowUs() / 1000;
    co_return _ecrireEtOuvrir(classeur.bytes, QStringLiteral("rapport_sport_%1.xlsx").arg(ms));
}
