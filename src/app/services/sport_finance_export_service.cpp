/*
 * Builds the export failure's two texts and the report's period label, French formatted.
 */
#include "services/sport_finance_export_service.h"

#include <QLocale>

// m_what follows m_message in declaration order, so it can read it.
SportFinanceExportException::SportFinanceExportException(QString message) :
    m_message(std::move(message)), m_what(m_message.toStdString())
{
}

QString SportFinanceExportService::_periodeLabel(const SportFinanceReport& report)
{
    const QLocale fr(QLocale::French, QLocale::France);
    const QString format = QStringLiteral("dd/MM/yyyy");
    return fr.toString(report.periode().debut, format) + QStringLiteral(" - ")
        + fr.toString(report.periode().fin, format);
}
