#pragma once

#include <QByteArray>
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "models/sport_finance_report.h"

class QPrinter;
typedef struct lxw_worksheet lxw_worksheet;

// An export that failed; message() is the notice text.
class SportFinanceExportException : public std::exception {
public:
    explicit SportFinanceExportException(QString message);
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The families of the report's fonts, once their files are loaded.
struct SportFinanceTheme {
    QString regular;
    QString bold;
};

// Where the spreadsheet went, and whether the system's opener accepted it.
struct SportFinanceExcel {
    QString chemin;
    bool ouvert = false;
};

// The finance report as a PDF (built in memory, previewed or printed) or as a spreadsheet
// written to the temporary directory and opened with the system's application.
class SportFinanceExportService {
public:
    SportFinanceExportService() = delete;

    // TrueType files tried in order; the first that exists is used. A platform setting.
    struct Polices {
        QStringList regulieres;
        QStringList grasses;
    };
    static Polices polices();
    static void setPolices(Polices polices);

    // Shows the print dialog for the printer and answers whether the user went on. Replaceable,
    // so that tests never open a real dialog.
    using DialogueImpression = std::function<QCoro::Task<bool>(QPrinter& printer)>;
    static void setDialogueImpression(DialogueImpression dialogue);

    static QCoro::Task<QByteArray> _genererPdf(SportFinanceReport report);
    // Completes when the preview sheet closes.
    static QCoro::Task<> apercuPdfBytes(QByteArray bytes);
    // Answers whether the document went to the printer (false when the dialog was cancelled).
    static QCoro::Task<bool> imprimerPdfBytes(QByteArray bytes, QPageSize format = QPageSize(QPageSize::A4));
    // Completes once the file is written and its opening has been asked for.
    static QCoro::Task<SportFinanceExcel> exporterExcel(SportFinanceReport report);

    // Renders every page of the document onto the printer, fitted to its page. Runs on a worker.
    static void _imprimerSur(const QByteArray& bytes, QPrinter& printer);
    static QString _pdf(QString texte);
    // None when no regular font file exists: the writer's default font is used.
    static std::optional<SportFinanceTheme> _themeUnicode();
    static QString _periodeLabel(const SportFinanceReport& report);
    // The workbook's bytes, written in a private temporary directory.
    static QByteArray _classeur(const SportFinanceReport& report);
    // The same on workers; when the report kept only its first lines, "Ventes" gets every line of
    // its period and filters read again a page at a time, up to the instant the report was read.
    static QCoro::Task<QByteArray> _classeurEnFlux(SportFinanceReport report);
    // The bytes of the written workbook; fails when the writer left nothing.
    static QByteArray _lireClasseur(const QString& chemin);
    static bool _ligneResume(lxw_worksheet* sheet, int row, const QString& label, const QString& value);
    // Writes the file in the temporary directory (mode 0600, replacing a file of that name, never
    // through a symbolic link) and asks the system to open it.
    static SportFinanceExcel _ecrireEtOuvrir(const QByteArray& bytes, const QString& nom);
};
