// Deleting programmes: the table's confirmation that clears the mark once the deletion has
// succeeded, the card's bin, and refused deletions reported without touching the mark.
#include <QToolButton>

#include "programmes_fixture.h"

using namespace progtest;

namespace {

// Every test starts from two stored programmes, "boxe" at 100000 and "yoga" at 90000, so the lists
// below begin at 2.
class ProgrammeDelete : public ::testing::Test {
protected:
    void SetUp() override
    {
        side.seed("boxe", programme("Boxe", 100000));
        side.seed("yoga", programme("Yoga", 90000));
    }
    // The ASSERT leaves only this helper, so a missing card records a failure while the calling
    // test goes on.
    void clickBin(const QString& nom)
    {
        ProgrammeListTile* card = side.tile(nom);
        ASSERT_NE(card, nullptr);
        QTest::mouseClick(card->findChild<QToolButton*>("deleteAction"), Qt::LeftButton);
    }
    ProgrammesSide side;
};

// Cancel first, then the unmarked "yoga", then the marked "boxe": only deleting the marked
// programme clears the mark, in the page and in its table, and a successful deletion records no
// notice.
TEST_F(ProgrammeDelete, TheTableAsksThenDeletesAndClearsTheMarkOfTheDeletedOnly)
{
    side.open();
    ASSERT_TRUE(side.listed(2));
    side.click("boxe");
    ASSERT_TRUE(side.tableRow("boxe").selected);

    side.click("boxe", "Supprimer");
    QDialog* dialog = side.confirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ProgrammesSide::dialogText(dialog, "confirmTitle"), "Supprimer le programme");
    EXPECT_EQ(ProgrammesSide::dialogText(dialog, "confirmContent"), "Voulez-vous supprimer ce programme ?");
    ProgrammesSide::answer(dialog, "cancelButton");
    // Gives the store time, so a deletion that was wrongly sent despite the cancel would show in
    // the count.
    side.settle();
    EXPECT_EQ(MessageBox::current(), nullptr);
    EXPECT_EQ(side.stored().size(), 2);
    EXPECT_TRUE(side.tableRow("boxe").selected);

    // Deleting another programme leaves the mark where it is.
    side.click("yoga", "Supprimer");
    ProgrammesSide::answer(side.confirmation(), "confirmButton");
    ASSERT_TRUE(side.listed(1));
    EXPECT_FALSE(side.storedDoc("yoga").has_value());
    EXPECT_EQ(side.page->selected()->id, "boxe");

    side.click("boxe", "Supprimer");
    ProgrammesSide::answer(side.confirmation(), "confirmButton");
    ASSERT_TRUE(side.listed(0));
    EXPECT_EQ(side.stored().size(), 0);
    EXPECT_EQ(side.page->selected(), std::nullopt);
    EXPECT_EQ(side.page->table()->selectedId(), std::nullopt);
    EXPECT_TRUE(side.notices.records().isEmpty());
}

// At 450 wide the page shows cards; the tap on the card marks "boxe" and opens the detail sheet,
// which is closed and awaited before the bin is clicked.
TEST_F(ProgrammeDelete, TheCardsBinAsksItsOwnQuestionAndLeavesTheMark)
{
    side.open(450);
    ASSERT_TRUE(side.listed(2));
    side.tapCard("Boxe");
    ASSERT_TRUE(side.waitReal([&] { return side.sheet() != nullptr; }));
    side.sheet()->close();
    ASSERT_TRUE(side.waitReal([&] { return side.sheet() == nullptr; }));

    clickBin("Boxe");
    QDialog* dialog = side.confirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ProgrammesSide::dialogText(dialog, "confirmTitle"), "Confirmation");
    EXPECT_EQ(ProgrammesSide::dialogText(dialog, "confirmContent"), "Voulez-vous supprimer cette programme");
    ProgrammesSide::answer(dialog, "confirmButton");
    ASSERT_TRUE(side.listed(1));
    EXPECT_FALSE(side.storedDoc("boxe").has_value());
    // Unlike the table's deletion, the card's deletion leaves the page's selection on the deleted
    // id.
    ASSERT_TRUE(side.page->selected().has_value());
    EXPECT_EQ(side.page->selected()->id, "boxe");
}

TEST_F(ProgrammeDelete, ARefusedDeletionIsReportedAndKeepsProgrammeAndMark)
{
    // Runs once through the table at 1600 and once through the cards at 450; the 950 test below
    // picks the path that fits each width.
    const struct {
        const char* what;
        int width;
    } cases[] = { { "table", 1600 }, { "card", 450 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        side.open(c.width);
        ASSERT_TRUE(side.listed(2));
        if (c.width > 950) {
            side.click("boxe");
            side.click("boxe", "Supprimer");
        } else {
            clickBin("Boxe");
        }
        QDialog* dialog = side.confirmation();
        ASSERT_NE(dialog, nullptr);
        // Cleared just before the answer, so only notices caused by the refused write are checked.
        side.notices.clear();
        {
            // The refusal exists only inside this block, around the answer and the wait for the
            // error notice, so the store under the services' temporary path refuses the deletion
            // with the "readonly database" error checked below.
            StoreRefusal refusal(side.services.m_temp.path());
            ProgrammesSide::answer(dialog, "confirmButton");
            ASSERT_TRUE(side.noticed(NoticeKind::error, "Erreur"));
        }
        EXPECT_TRUE(side.notices.records().first().message.contains("readonly database"));
        EXPECT_FALSE(side.anySuccess());
        EXPECT_TRUE(side.storedDoc("boxe").has_value());
        EXPECT_EQ(side.names(), (QStringList { "Boxe", "Yoga" }));
        // Only the table case marked a row, so only it has a mark to check.
        if (c.width > 950) {
            EXPECT_TRUE(side.tableRow("boxe").selected);
        }
        // Each round opens a fresh page at its own width.
        delete side.page;
    }
}

} // namespace
