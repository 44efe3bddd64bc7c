// The spreadsheet form of the finance report.
#include "services/sport_finance_export_service.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <optional>
#include <xlsxwriter.h>

#include <qcoro/qcorofuture.h>

#include "app_services.h"
#include "engine/clock.h"
#include "engine/file_opener.h"
#include "engine/private_file.h"
#include "engine/service_names.h"
#include "services/sport_finance_lignes.h"
#include "services/sport_finance_service.h"

namespace {

// The text of every failure that carries none of its own, including any unknown exception caught
// by essayer.
const QString kEchec = QStringLiteral("Impossible de générer le fichier Excel.");
// Used both as the read size and as the end test: a page shorter than this is the last.
constexpr qint64 kPageVentes = 2000; // lines read and written at a time

// Writes the cells, remembering whether any write failed.
class Feuille {
public:
    explicit Feuille(lxw_worksheet* sheet) : m_sheet(sheet) { }

    void texte(int row, int col, const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        // The write comes before "&& m_ok", so each cell is still written after an earlier
        // failure; only the flag stays false.
        m_ok
            = worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), nullptr) == LXW_NO_ERROR
            && m_ok;
    }
    void entier(int row, int col, qint64 value)
    {
        // The amount goes through double, which holds every integer exactly up to 2^53.
        m_ok = worksheet_write_number(m_sheet, lxw_row_t(row), lxw_col_t(col), double(value), nullptr) == LXW_NO_ERROR
            && m_ok;
    }
    bool ok() const { return m_ok; }

private:
    lxw_worksheet* m_sheet;
    bool m_ok = true;
};

// Fixed layout: rows 0 to 3 for shop, period and the two filters (rows 2 and 3 stay empty when a
// filter is off), row 4 blank, the figures from row 5, the monthly goal on row 15. Every row is
// attempted; the answer is false if any write failed.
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
    // Ten figures fill rows 5 to 14; another one would land on row 15, the goal's row.
    for (int i = 0; i < chiffres.size(); ++i)
        ok = S::_ligneResume(sheet, 5 + i, chiffres[i].first, QString::number(chiffres[i].second)) && ok;
    if (const std::optional<qint64> objectif = r.objectifMensuel())
        ok = S::_ligneResume(sheet, 15, QStringLiteral("Objectif mensuel (GNF)"), QString::number(*objectif)) && ok;
    return ok;
}

const QStringList& entetesVentes()
{
    // Built once; ten headers, one for each column ajouter writes, in the same order.
    static const QStringList entetes { QStringLiteral("Date"), QStringLiteral("Membre"), QStringLiteral("Programme"),
        QStringLiteral("Type période"), QStringLiteral("Paiement"), QStringLiteral("Durée"),
        QStringLiteral("Abonnement (GNF)"), QStringLiteral("Frais inscr. (GNF)"), QStringLiteral("Réduction (GNF)"),
        QStringLiteral("Total (GNF)") };
    return entetes;
}

// A workbook being written: "Résumé" and the header of "Ventes" at once, then the lines a page
// at a time (rows go to disk as they are written), then the bytes. Used by one thread at a time.
class Classeur {
public:
    // Each failure throws. A thrown constructor runs no destructor, so a workbook opened before
    // the failure is closed here first.
    explicit Classeur(const SportFinanceReport& report)
    {
        // This libxlsxwriter writes only to files: a private directory holds the file and the
        // writer's own temporary files, and goes away with them.
        if (!m_dossier.isValid())
            throw SportFinanceExportException(kEchec);
        const QByteArray chemin = QFile::encodeName(m_dossier.filePath(QStringLiteral("rapport.xlsx")));
        // A member, so the bytes options.tmpdir points at live as long as the workbook.
        m_tmp = QFile::encodeName(m_dossier.path());
        lxw_workbook_options options {};
        // In the library's constant-memory mode rows must be written in rising order: the header
        // row 0 goes first and m_row only grows.
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmp.data();
        m_workbook = workbook_new_opt(chemin.constData(), &options);
        if (!m_workbook)
            throw SportFinanceExportException(kEchec);
        lxw_worksheet* resume = workbook_add_worksheet(m_workbook, "Résumé");
        lxw_worksheet* ventes = workbook_add_worksheet(m_workbook, "Ventes");
        if (!resume || !ventes || !ecrireResume(resume, report)) {
            workbook_close(m_workbook);
            m_workbook = nullptr;
            throw SportFinanceExportException(kEchec);
        }
        // Optional because the Feuille needs the sheet, which exists only from here.
        m_ventes.emplace(ventes);
        // A failed header cell is only recorded in m_ventes; it surfaces when fermer checks ok().
        for (int c = 0; c < entetesVentes().size(); ++c)
            m_ventes->texte(0, c, entetesVentes()[c]);
    }
    // Runs when fermer was not reached, as after an exception in ajouter. The body runs before the
    // members go, so the workbook closes before its directory is removed.
    ~Classeur()
    {
        if (m_workbook)
            workbook_close(m_workbook); // frees it; the file goes with the directory
    }
    Classeur(const Classeur&) = delete;
    Classeur& operator=(const Classeur&) = delete;

    // May be called many times: each call continues at m_row, so pages land one under another.
    // Columns 0 to 4 are text, 5 to 9 numbers; the date is in French day/month/year order.
    void ajouter(const QList<SportFinanceLigne>& lignes)
    {
        Feuille& f = *m_ventes;
        for (const SportFinanceLigne& l : lignes) {
            f.texte(m_row, 0, m_fr.toString(l.date, QStringLiteral("dd/MM/yyyy HH:mm")));
            f.texte(m_row, 1, l.membre);
            f.texte(m_row, 2, l.programme);
            f.texte(m_row, 3, l.typePeriode);
            f.texte(m_row, 4, l.moyenPaiement);
            f.entier(m_row, 5, l.dureeUnites);
            f.entier(m_row, 6, l.montantAbonnement);
            f.entier(m_row, 7, l.fraisInscription);
            f.entier(m_row, 8, l.reduction);
            f.entier(m_row, 9, l.montantTotal);
            ++m_row;
        }
    }

    // The close result and any earlier cell failure decide together. m_workbook is cleared before
    // a throw, so the destructor does not close it again. The file is read while m_dossier still
    // exists.
    QByteArray fermer()
    {
        const bool ok = workbook_close(m_workbook) == LXW_NO_ERROR && m_ventes->ok();
        m_workbook = nullptr;
        if (!ok)
            throw SportFinanceExportException(kEchec);
        return SportFinanceExportService::_lireClasseur(m_dossier.filePath(QStringLiteral("rapport.xlsx")));
    }

private:
    // Declared first: ready before the constructor body uses it and destroyed after the other
    // members.
    QTemporaryDir m_dossier;
    QByteArray m_tmp;
    lxw_workbook* m_workbook = nullptr;
    std::optional<Feuille> m_ventes;
    // Row 0 holds the headers.
    int m_row = 1;
    const QLocale m_fr { QLocale::French, QLocale::France };
};

// What the worker hands back: the bytes, or the failure's text.
struct Resultat {
    QByteArray bytes;
    QString erreur;
};

// Turns every exception into a Resultat, so nothing is thrown out of a worker's future; an export
// failure keeps its text, anything else becomes kEchec. An empty erreur means success.
template<class F> Resultat essayer(F etape)
{
    try {
        return { etape(), QString() };
    } catch (const SportFinanceExportException& e) {
        return { QByteArray(), e.message() };
    } catch (...) {
        return { QByteArray(), kEchec };
    }
}

// A year of sales makes a large workbook: it is written on a worker, not on the event loop.
// (Not a lambda inside the coroutine: GCC 12 destroys a coroutine parameter captured by copy twice.)
QFuture<Resultat> classeurSurUnWorker(const SportFinanceReport& report)
{
    // The report is captured by copy, so the worker keeps its own whatever the caller does.
    return QtConcurrent::run(
        [report] { return essayer([&] { return SportFinanceExportService::_classeur(report); }); });
}

using ClasseurPartage = std::shared_ptr<std::optional<Classeur>>;

// The shared pointer keeps the workbook alive across the separate worker jobs; the optional lets
// the workbook be built on a worker by emplace. Each job is awaited before the next starts, so one
// thread at a time uses it.
QFuture<Resultat> ouvrirSurUnWorker(ClasseurPartage classeur, const SportFinanceReport& report)
{
    return QtConcurrent::run([classeur, report] {
        return essayer([&] {
            classeur->emplace(report);
            return QByteArray();
        });
    });
}

QFuture<Resultat> ajouterSurUnWorker(ClasseurPartage classeur, QList<SportFinanceLigne> lignes)
{
    return QtConcurrent::run([classeur, lignes = std::move(lignes)] {
        return essayer([&] {
            (*classeur)->ajouter(lignes);
            return QByteArray();
        });
    });
}

QFuture<Resultat> fermerSurUnWorker(ClasseurPartage classeur)
{
    return QtConcurrent::run([classeur] { return essayer([&] { return (*classeur)->fermer(); }); });
}

// Brings a worker's failure back to the caller's side as an exception.
void reussir(const Resultat& resultat)
{
    if (!resultat.erreur.isEmpty())
        throw SportFinanceExportException(resultat.erreur);
}

} // namespace

// Label in the first column, value in the second; false when either write failed.
bool SportFinanceExportService::_ligneResume(lxw_worksheet* sheet, int row, const QString& label, const QString& value)
{
    Feuille f(sheet);
    f.texte(row, 0, label);
    f.texte(row, 1, value);
    return f.ok();
}

// The whole workbook in one pass, with only the lines the report holds.
QByteArray SportFinanceExportService::_classeur(const SportFinanceReport& report)
{
    Classeur classeur(report);
    classeur.ajouter(report.lignes());
    return classeur.fermer();
}

QCoro::Task<QByteArray> SportFinanceExportService::_classeurEnFlux(SportFinanceReport report)
{
    // The report holds every line: one worker job writes the whole workbook.
    if (report.lignesCompletes()) {
        const Resultat resultat = co_await classeurSurUnWorker(report);
        reussir(resultat);
        co_return resultat.bytes;
    }
    // The lines the report did not keep are read again, a page at a time, up to the instant the
    // report was read: what was recorded since is not in its totals either.
    const ClasseurPartage classeur = std::make_shared<std::optional<Classeur>>();
    reussir(co_await ouvrirSurUnWorker(classeur, report));
    SportFinanceLignes::Options options { report.filtreProgramme(), report.filtrePaiement(), report.luMs() };
    options.tranche = kPageVentes;
    options.toutes = true;
    SportFinanceLignes lecture(report.periode(), std::move(options));
    for (;;) {
        QList<SportFinanceLigne> page;
        try {
            // Any read failure, whatever its kind, becomes the generic message.
            page = co_await lecture.suivantes(kPageVentes);
        } catch (...) {
            throw SportFinanceExportException(kEchec);
        }
        // With 4500 lines the pages are 2000, 2000 and 500, and the third ends the loop; with
        // exactly 4000 a fourth, empty page ends it and writes nothing.
        const bool derniere = page.size() < kPageVentes;
        if (!page.isEmpty())
            reussir(co_await ajouterSurUnWorker(classeur, std::move(page)));
        if (derniere)
            break;
    }
    const Resultat resultat = co_await fermerSurUnWorker(classeur);
    reussir(resultat);
    co_return resultat.bytes;
}

// An empty result covers both a file that would not open and one the writer left empty.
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

// The file stays written even when no opener is registered or opening fails; ouvert is then false.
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
    const QByteArray bytes = co_await _classeurEnFlux(std::move(report));
    const qint64 ms = engine::Clock::instance().nowUs() / 1000;
    // The name comes from the current millisecond, so an export in the same millisecond replaces
    // the file.
    co_return _ecrireEtOuvrir(bytes, QStringLiteral("rapport_sport_%1.xlsx").arg(ms));
}
