// The filter bar: its layout by the window's width, the status chips and what each field reports.
#include <QAbstractButton>
#include <QCalendarWidget>
#include <QComboBox>
#include <QToolButton>

#include "subscriptions_fixture.h"
#include "widgets/choice_chips.h"
#include "widgets/pickers.h"
#include "widgets/sport/sport_filter_bar.h"

using namespace subtest;

namespace {

// Tests the sport filter bar by building it with handlers that log each report as a line in
// `reported`, then compare that log with the expected sequence. Each test builds a bar with
// `make`, drives it through clicks, key presses, combo activations or window resizes, and then
// checks the chip selection, the geometry or the log. The window resizes go through the shared
// `Side` fixture.
class FilterBar : public ::testing::Test {
protected:
    // Builds a bar whose handlers each append a readable line such as "search Aw" or "periode
    // none" to `reported`, so the order of reports can be checked as one list. The bar starts on
    // the status `statut`, or on no status if it is `nullopt`, and is added to the fixture's
    // window.
    SportFilterBar* make(const std::optional<QString>& statut)
    {
        SportFilterBar::Handlers handlers;
        handlers.onSearch = [this](const QString& t) { reported.append("search " + t); };
        handlers.onClear = [this] { reported.append("clear"); };
        handlers.onPeriode = [this](const std::optional<DateRange>& r) {
            reported.append(r ? "periode " + r->start.toString(Qt::ISODate) + " " + r->end.toString(Qt::ISODate)
                              : QStringLiteral("periode none"));
        };
        handlers.onPaiement = [this](const QString& p) { reported.append("paiement " + p); };
        handlers.onStatut = [this](const QString& s) { reported.append("statut " + s); };
        auto* bar = new SportFilterBar(handlers, statut);
        side.window.add(bar);
        return bar;
    }
    // Walks `kStatuts` in its own order and keeps the labels whose button has the "selected"
    // property, so the result also shows if no chip, or more than one, is selected.
    QStringList selectedChips(SportFilterBar* bar)
    {
        QStringList selected;
        for (const QString& label : SportFilterBar::kStatuts) {
            if (bar->statusChips()->button(label)->property("selected").toBool())
                selected.append(label);
        }
        return selected;
    }

    Side side;
    QStringList reported;
};

TEST_F(FilterBar, TheCurrentStatusIsTheOnlySelectedChip)
{
    // With no status given, "Tout" is the only chip selected.
    EXPECT_EQ(selectedChips(make(std::nullopt)), QStringList { "Tout" });
    SportFilterBar* bar = make(QStringLiteral("Expiré"));
    EXPECT_EQ(selectedChips(bar), QStringList { "Expiré" });
    // A tap on the chosen chip reports it again.
    QTest::mouseClick(bar->statusChips()->button(QStringLiteral("Expiré")), Qt::LeftButton);
    // The log must hold "statut Expiré" from the first click even though that chip was already
    // chosen, followed by "statut Actif".
    QTest::mouseClick(bar->statusChips()->button(QStringLiteral("Actif")), Qt::LeftButton);
    EXPECT_EQ(reported, (QStringList { "statut Expiré", "statut Actif" }));
}

// The two rows merge at exactly 960 wide: 955 and 450 stack the fields, while 960 and 1600 put
// them on one row.
TEST_F(FilterBar, OneRowFromAWindowNineHundredSixtyWide)
{
    const struct {
        int width;
        bool wide;
    } cases[] = { { 955, false }, { 960, true }, { 1600, true }, { 450, false } };
    SportFilterBar* bar = make(std::nullopt);
    for (const auto& c : cases) {
        side.resize(c.width);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(bar->isWide(), c.wide);
        const int searchY = bar->searchField()->geometry().top();
        // The period field shares the search field's top edge only on the wide layout.
        EXPECT_EQ(bar->periodField()->geometry().top() == searchY, c.wide);
        // Whatever the width, the payment field stays on the period field's row.
        EXPECT_EQ(bar->paymentField()->geometry().top(), bar->periodField()->geometry().top());
    }
}

TEST_F(FilterBar, FieldsReportTheirValues)
{
    SportFilterBar* bar = make(std::nullopt);
    // `keyClicks` sends one key at a time, so "Aw" gives two reports: "search A", then "search
    // Aw".
    QTest::keyClicks(bar->searchField()->lineEdit(), "Aw");
    QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
    EXPECT_EQ(bar->clearButton()->toolTip(), QStringLiteral("Effacer"));

    QComboBox* combo = bar->paymentField()->comboBox();
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    EXPECT_EQ(items, (QStringList { "Tout", "Cash", "Orange Money", "MoMo", "Carte bancaire" }));
    // The combo starts with no item selected.
    EXPECT_EQ(combo->currentIndex(), -1);
    // `activated(0)` reports the item's text "Tout" as it stands, and `activated(3)` reports
    // "MoMo".
    combo->activated(0);
    combo->activated(3);

    bar->periodField()->openPicker();
    auto* picker = side.window.window->findChild<DateRangePickerDialog*>();
    ASSERT_NE(picker, nullptr);
    // The picker only offers days from the start of 2023 to the start of 2100.
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(2023, 1, 1));
    EXPECT_EQ(picker->calendar()->maximumDate(), QDate(2100, 1, 1));
    // Opening and closing the picker reports nothing, because no "periode" line comes before the
    // one from `setRange`.
    picker->close();
    bar->periodField()->setRange({ QDate(2026, 3, 1), QDate(2026, 3, 31) });
    ASSERT_TRUE(bar->periodField()->clearButton()->isVisible());
    // The field's own clear button both empties the range and reports "periode none".
    QTest::mouseClick(bar->periodField()->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(bar->periodField()->range().has_value());

    EXPECT_EQ(reported,
        (QStringList { "search A", "search Aw", "clear", "paiement Tout", "paiement MoMo",
            "periode 2026-03-01 2026-03-31", "periode none" }));
}

} // namespace
