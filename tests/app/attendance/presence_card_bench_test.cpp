// A card laid on the vpcd bench while the attendance page shows today: the access loop writes
// the presence and the page's live list shows it with no action.
#include "app/nfc/nfc_bench_fixture.h"
#include "screens/sport/presence_page.h"
#include "widgets/sport/presence_rows.h"

namespace {

using namespace nfctest;
using namespace std::chrono_literals;

TEST_F(NfcBench, CardCheckInAppearsAtTheTopOfTodaysList)
{
    seed();
    const QDate today = QDate::currentDate();
    // An earlier arrival of somebody else, so that the new row has to come first.
    side.put("presences", "avant",
        { { "date", docdb::Timestamp::fromDateTime(QDateTime(today, QTime(0, 0), Qt::LocalTime)) },
            { "heureArrivee", docdb::Timestamp::fromDateTime(QDateTime(today, QTime(0, 0, 1), Qt::LocalTime)) },
            { "membre", docdb::Map { { "id", "m9" }, { "prenom", "Fatou" }, { "nom", "Sow" } } } });
    startService();

    auto page = std::make_unique<PresencePage>();
    page->resize(1600, 900);
    page->show();
    ASSERT_TRUE(runUntil([&] { return page->rows().size() == 1; }, 10s));
    EXPECT_EQ(page->compteurs()[0]->valueText(), "1");

    lay(cardValid);
    ASSERT_TRUE(runUntil([&] { return page->rows().size() == 2; }, 10s));
    EXPECT_EQ(page->rows()[0].nom, "AWA CAMARA");
    EXPECT_EQ(page->compteurs()[0]->valueText(), "2");
    EXPECT_EQ(page->jour(), today);
    lift(cardValid);
}

} // namespace
