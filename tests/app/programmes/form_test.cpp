// The programme form: creation that leaves the form open for the next one, edits with their
// defaults and required fields, and failed writes that keep what was typed.
#include <QToolButton>

#include "programmes_fixture.h"

using namespace progtest;

namespace {

// kRequired is the text shown under an empty required field; kDone is the title of every success
// notice checked here.
const QString kRequired = QStringLiteral("Ce champ ne peut pas être vide.");
const QString kDone = QStringLiteral("Opération effectuée avec succès");

class ProgrammeForm : public ::testing::Test {
protected:
    // Opens at desktop width and waits until every stored programme is listed, so the row to click
    // exists before its "Modifier" action is used.
    void openEdit(const QString& id)
    {
        side.open();
        ASSERT_TRUE(side.listed(int(side.stored().size())));
        side.click(id, "Modifier");
        ASSERT_NE(side.form(), nullptr);
    }
    ProgrammesSide side;
};

TEST_F(ProgrammeForm, CreatingWritesTheFourKeysAndLeavesTheFormReadyForTheNext)
{
    // The stored user carries the entreprise "e1", which the new document must receive as
    // entreprise_id.
    side.services.box->put("user",
        QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456","role":"Administrateur","is_root":true,)"
                       R"("entreprise":{"id":"e1","nom":"Club Kaloum"}})"));
    side.open();
    ASSERT_TRUE(side.listed(0));
    QTest::mouseClick(side.page->addButton(), Qt::LeftButton);
    ASSERT_NE(side.form(), nullptr);
    EXPECT_EQ(side.form()->title()->text(), "Creer un programme");
    EXPECT_TRUE(side.box("nom")->text().isEmpty());
    // -1 means no type is chosen yet.
    EXPECT_EQ(side.typeBox()->currentIndex(), -1);
    EXPECT_TRUE(side.box("prix")->text().isEmpty());
    // The fee starts at 40 000 while the price is empty; it is not among the required fields
    // checked below.
    EXPECT_EQ(side.box("frais_inscription_defaut")->text(), grouped("40 000"));

    // Nothing filled: every required field says so and nothing is written.
    side.submit();
    for (const char* name : { "nom", "type", "prix" })
        EXPECT_EQ(side.fieldError(name), kRequired) << name;
    EXPECT_EQ(side.fieldError("frais_inscription_defaut"), QString());

    side.fill("nom", "Musculation");
    side.chooseType("Mensuel");
    side.fill("prix", "150000");
    EXPECT_EQ(side.box("prix")->text(), grouped("150 000"));
    side.submit();
    ASSERT_TRUE(side.noticed(NoticeKind::success, kDone, "Programme ajouté avec succès"));
    ASSERT_EQ(side.stored().size(), 1);
    const docdb::Map doc = side.stored().docs()[0].data();
    EXPECT_EQ(doc.value("nom"), docdb::Value("Musculation"));
    EXPECT_EQ(doc.value("type"), docdb::Value("Mensuel"));
    EXPECT_EQ(doc.value("prix"), docdb::Value(qint64(150000)));
    EXPECT_EQ(doc.value("frais_inscription_defaut"), docdb::Value(qint64(40000)));
    // One search term per character of the name: "Musculation" has 11 characters, and the rename
    // test below shows "Kick" giving k, ki, kic and kick.
    EXPECT_EQ(doc.value("search_terme").toArray().size(), std::size_t(11));
    EXPECT_EQ(doc.value("entreprise_id"), docdb::Value("e1"));

    // Still open, back to its first values with no message; the list shows the new programme.
    ASSERT_NE(side.form(), nullptr);
    EXPECT_TRUE(side.box("nom")->text().isEmpty());
    EXPECT_EQ(side.typeBox()->currentIndex(), -1);
    EXPECT_TRUE(side.box("prix")->text().isEmpty());
    EXPECT_EQ(side.box("frais_inscription_defaut")->text(), grouped("40 000"));
    EXPECT_EQ(side.fieldError("nom"), QString());
    EXPECT_TRUE(side.form()->submitButton()->isEnabled());
    EXPECT_TRUE(side.listed(1));

    QTest::mouseClick(side.form()->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(side.waitReal([&] { return side.sheet() == nullptr; }));
    EXPECT_EQ(side.stored().size(), 1);
}

TEST_F(ProgrammeForm, EditsStartFromTheStoredValuesAndWriteWhatTheFormHolds)
{
    // Each case gives the stored document, the price and fee the form should show, the type index
    // the combo should select (Journalier is 0, Mensuel is 2, and a type missing from the combo
    // gives -1), the change to make, and the values expected in the store after saving.
    struct Case {
        const char* what;
        docdb::Map stored;
        QString prixShown, fraisShown;
        int typeIndex;
        std::function<void(ProgrammesSide&)> change;
        qint64 prix, frais;
        QString type;
    } cases[] = {
        { "no stored fee, saved unchanged", programme("Boxe", 100000), grouped("100 000"), grouped("40 000"), 2,
            [](ProgrammesSide&) {}, 100000, 40000, "Mensuel" },
        { "fee emptied", programme("Boxe", 100000, 25000, "Journalier"), grouped("100 000"), grouped("25 000"), 0,
            [](ProgrammesSide& s) { s.fill("frais_inscription_defaut", ""); }, 100000, 0, "Journalier" },
        { "type outside the three, written back", programme("Boxe", 100000, 30000, "Trimestriel"), grouped("100 000"),
            grouped("30 000"), -1, [](ProgrammesSide&) {}, 100000, 30000, "Trimestriel" },
        { "type and price changed", programme("Boxe", 100000, 30000, "Trimestriel"), grouped("100 000"),
            grouped("30 000"), -1,
            [](ProgrammesSide& s) {
                s.chooseType("Hebdomadaire");
                s.fill("prix", "35000");
            },
            35000, 30000, "Hebdomadaire" },
        { "negative amounts, saved unchanged", programme("Boxe", -5000, -40000), grouped("-5 000"), grouped("-40 000"),
            2, [](ProgrammesSide&) {}, -5000, -40000, "Mensuel" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round stores "boxe" again with the case's document before opening the form.
        side.seed("boxe", c.stored);
        openEdit("boxe");
        EXPECT_EQ(side.form()->title()->text(), "Modifier l programme");
        EXPECT_EQ(side.box("nom")->text(), "Boxe");
        EXPECT_EQ(side.box("prix")->text(), c.prixShown);
        EXPECT_EQ(side.box("frais_inscription_defaut")->text(), c.fraisShown);
        EXPECT_EQ(side.typeBox()->currentIndex(), c.typeIndex);
        c.change(side);
        side.notices.clear();
        side.submit();
        ASSERT_TRUE(side.noticed(NoticeKind::success, kDone, "Programme mise a jour avec succès"));
        // Unlike a creation, a successful edit closes the sheet.
        EXPECT_TRUE(side.waitReal([&] { return side.sheet() == nullptr; }));
        const docdb::Map doc = *side.storedDoc("boxe");
        EXPECT_EQ(doc.value("nom"), docdb::Value("Boxe"));
        EXPECT_EQ(doc.value("type"), docdb::Value(c.type));
        EXPECT_EQ(doc.value("prix"), docdb::Value(c.prix));
        EXPECT_EQ(doc.value("frais_inscription_defaut"), docdb::Value(c.frais));
        // The next round's openEdit then adds a fresh page.
        delete side.page;
    }
}

// A stored programme without prix opens with an empty price, cannot be saved until a price is
// typed, and a typed 0 is accepted and stored as 0.
TEST_F(ProgrammeForm, AProgrammeWithoutAPriceMustGetOneBeforeSaving)
{
    side.seed("yoga", programme("Yoga", std::nullopt, 20000));
    openEdit("yoga");
    EXPECT_TRUE(side.box("prix")->text().isEmpty());
    side.submit();
    EXPECT_EQ(side.fieldError("prix"), kRequired);
    // The wait gives a wrongly sent write time to reach the store before the document and notices
    // are checked.
    side.settle();
    EXPECT_FALSE(side.storedDoc("yoga")->contains("prix"));
    EXPECT_TRUE(side.notices.records().isEmpty());
    ASSERT_NE(side.form(), nullptr);

    // A typed 0 is a price.
    side.fill("prix", "0");
    side.submit();
    ASSERT_TRUE(side.noticed(NoticeKind::success, kDone, "Programme mise a jour avec succès"));
    EXPECT_EQ(side.storedDoc("yoga")->value("prix"), docdb::Value(qint64(0)));
}

// Twenty nines exceed the largest qint64, about 9.2 × 10^18 with 19 digits, so each amount field
// must refuse the value with "Montant invalide" and leave both stored amounts as seeded.
TEST_F(ProgrammeForm, AnAmountTooLargeIsRefusedUnderItsFieldAndNothingIsWritten)
{
    side.seed("boxe", programme("Boxe", 100000, 30000));
    for (const char* name : { "prix", "frais_inscription_defaut" }) {
        SCOPED_TRACE(name);
        openEdit("boxe");
        side.fill(name, "99999999999999999999");
        side.notices.clear();
        side.submit();
        EXPECT_EQ(side.fieldError(name), QStringLiteral("Montant invalide"));
        side.settle();
        EXPECT_TRUE(side.notices.records().isEmpty());
        ASSERT_NE(side.form(), nullptr);
        EXPECT_EQ(side.storedDoc("boxe")->value("prix"), docdb::Value(qint64(100000)));
        EXPECT_EQ(side.storedDoc("boxe")->value("frais_inscription_defaut"), docdb::Value(qint64(30000)));
        // The sheet stays open after the refusal, so it is closed before the page is deleted for
        // the next field.
        side.sheet()->close();
        delete side.page;
    }
}

TEST_F(ProgrammeForm, ANameOver100CharactersIsRefusedAndNothingIsWritten)
{
    side.seed("boxe", programme("Boxe", 100000, 30000));
    openEdit("boxe");
    // The text is set directly instead of being typed as 101 key presses; 101 characters are
    // refused and exactly 100 are saved.
    side.box("nom")->setText(QString(101, QLatin1Char('b')));
    side.submit();
    EXPECT_EQ(side.fieldError("nom"), QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 100."));
    side.settle();
    EXPECT_TRUE(side.notices.records().isEmpty());
    ASSERT_NE(side.form(), nullptr);
    EXPECT_EQ(side.storedDoc("boxe")->value("nom"), docdb::Value("Boxe"));

    side.box("nom")->setText(QString(100, QLatin1Char('b')));
    side.submit();
    ASSERT_TRUE(side.noticed(NoticeKind::success, kDone));
    EXPECT_EQ(side.storedDoc("boxe")->value("nom"), docdb::Value(QString(100, QLatin1Char('b'))));
}

TEST_F(ProgrammeForm, RenamingRewritesTheSearchTerms)
{
    side.seed("boxe", programme("Boxe", 100000));
    openEdit("boxe");
    side.fill("nom", "Kick");
    side.submit();
    ASSERT_TRUE(side.noticed(NoticeKind::success, kDone));
    EXPECT_EQ(side.storedDoc("boxe")->value("search_terme"),
        docdb::Value(
            docdb::Array { docdb::Value("k"), docdb::Value("ki"), docdb::Value("kic"), docdb::Value("kick") }));
}

TEST_F(ProgrammeForm, ARefusedWriteReportsItsErrorAndKeepsTheForm)
{
    side.seed("boxe", programme("Boxe", 100000, 30000));
    // open leaves the form filled in; refuse then prepares the failure and may return a
    // StoreRefusal, which must be kept alive until the end of the round; reason is a part of the
    // error notice's message.
    struct Case {
        const char* what;
        std::function<void(ProgrammesSide&)> open;
        std::function<std::unique_ptr<StoreRefusal>(ProgrammesSide&)> refuse;
        QString expectedName;
        QString reason; // part of the error's own text
    } cases[] = {
        { "edit of a programme removed meanwhile",
            [](ProgrammesSide& s) {
                s.click("boxe", "Modifier");
                s.fill("nom", "Boxe thai");
            },
            [](ProgrammesSide& s) {
                // The document is removed behind the open form, so the edit's write finds nothing
                // to update; no refusal object is needed, so an empty pointer is returned.
                testsupport::waitFor(Programme::find("boxe").remove());
                return std::unique_ptr<StoreRefusal>();
            },
            "Boxe thai", "No document to update" },
        { "creation in a store that refuses writes",
            [](ProgrammesSide& s) {
                QTest::mouseClick(s.page->addButton(), Qt::LeftButton);
                s.fill("nom", "Aerobic");
                s.chooseType("Mensuel");
                s.fill("prix", "80000");
            },
            [](ProgrammesSide& s) { return std::make_unique<StoreRefusal>(s.services.m_temp.path()); }, "Aerobic",
            "readonly database" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        side.open();
        ASSERT_TRUE(side.listed(int(side.stored().size())));
        c.open(side);
        ASSERT_NE(side.form(), nullptr);
        // Held until the end of the round, so the store refuses writes through submit, settle and
        // the closing of the sheet.
        const std::unique_ptr<StoreRefusal> refusal = c.refuse(side);
        // The count taken before submitting must be unchanged afterwards.
        const int stored = int(side.stored().size());
        side.notices.clear();
        side.submit();
        ASSERT_TRUE(side.noticed(NoticeKind::error, "Erreur"));
        EXPECT_TRUE(side.notices.records().first().message.contains(c.reason))
            << side.notices.records().first().message.toStdString();
        side.settle();
        EXPECT_FALSE(side.anySuccess());
        ASSERT_NE(side.form(), nullptr);
        // The typed name survives the failure and the button is enabled again, so the user can
        // retry.
        EXPECT_EQ(side.box("nom")->text(), c.expectedName);
        EXPECT_TRUE(side.form()->submitButton()->isEnabled());
        EXPECT_EQ(int(side.stored().size()), stored);
        side.sheet()->close();
        delete side.page;
    }
}

} // namespace
