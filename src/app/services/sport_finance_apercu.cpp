// The preview sheet of the finance report's PDF.
#include "services/sport_finance_export_service.h"

#include "widgets/bottom_sheet.h"
#include "widgets/sport/sport_finance_apercu.h"

QCoro::Task<> SportFinanceExportService::apercuPdfBytes(QByteArray bytes)
{
    BottomSheet::Options options;
    options.maxHeightRatio = 0.85;
    options.fullHeight = true;
    co_await BottomSheet::present(new SportFinanceApercu(std::move(bytes)), options);
}
