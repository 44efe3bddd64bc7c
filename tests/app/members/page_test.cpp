// The members page on a seeded two-tier database: the search, the table and its count cells,
// the mobile cards, the selection and the member sheet.
#include <QLineEdit>
#include <QPropertyAnimation>

#include "members_fixture.h"
#include "widgets/circular_progress.h"
#include "widgets/form_fields.h"
#include "widgets/sport/abonnement_detail_item.h"
#include "widgets/sport/abonnement_texts.h"
#include "widgets/sport/membre_list_tile.h"
#include "widgets/sport/nombre_abonnements_cell.h"

using namespace membertest;

namespace {

// Indices into a table row's cells. Cell 0 is the avatar and the last cell holds the actions, so
// these name the text columns between them.
constexpr int kTelephone = 1;
constexpr int kAbonnements = 2;
constexpr int kAdresse = 3;
constexpr int kEmail = 4;
constexpr int kCarte = 5;

// Passes 10 as the last argument of the sale fixture's helper, so every date in these tests shares
// that value.
QDateTime local(int y, int mo, int d)
{
    return saletest::local(y, mo, d, 10);
}

TEST_F(MembersTest, EachLetterFiltersAtOnceAndErasingShowsEveryMemberByNom)
{
    // Four members whose first names share prefixes. Only Awa Camara lacks a K, so the first
    // keystroke already hides her.
    put("membres", "kb", membreDoc("Kadiatou", "Bah"));
    put("membres", "ks", membreDoc("Kadi", "Sow"));
    put("membres", "kd", membreDoc("Karim", "Diallo"));
    put("membres", "ac", membreDoc("Awa", "Camara"));
    openPage();
    ASSERT_TRUE(waitFor([&] { return shownNoms() == QStringList { "Bah", "Camara", "Diallo", "Sow" }; }));

    QLineEdit* edit = page->searchField()->lineEdit();
    struct Step {
        int key;
        QStringList noms;
    };
    // A worked trace. "K" and "Ka" match Kadiatou, Karim and Kadi. "Kad" drops Karim (Diallo).
    // Each backspace returns to the earlier match: "Ka" and "K" still give three, and the empty
    // text gives all four, ordered by nom.
    const Step steps[] = {
        { Qt::Key_K, { "Bah", "Diallo", "Sow" } },
        { Qt::Key_A, { "Bah", "Diallo", "Sow" } },
        { Qt::Key_D, { "Bah", "Sow" } },
        { Qt::Key_Backspace, { "Bah", "Diallo", "Sow" } },
        { Qt::Key_Backspace, { "Bah", "Diallo", "Sow" } },
        { Qt::Key_Backspace, { "Bah", "Camara", "Diallo", "Sow" } },
    };
    // Collects every list key seen. A keystroke must never reuse one, even when backspacing
    // returns the text to an earlier value such as "Ka".
    QStringList keys { page->listKey() };
    for (const Step& step : steps) {
        QTest::keyClick(edit, Qt::Key(step.key));
        // Applied at once: a new list identity before any time passes.
        EXPECT_FALSE(keys.contains(page->listKey())) << edit->text().toStdString();
        keys << page->listKey();
        // The table's model must switch to the page's new key at once, so it reads the new list
        // rather than the old one.
        EXPECT_EQ(page->table()->view()->model()->key(), page->listKey());
        EXPECT_TRUE(waitFor([&] { return shownNoms() == step.noms; }))
            << edit->text().toStdString() << ": " << shownNoms().join(',').toStdString();
    }
    // After all the text is erased, the search text is an empty string, not an absent value.
    EXPECT_EQ(page->searchText(), std::optional<QString>(QString()));
}

TEST_F(MembersTest, RowCellsShowDashesForWhatIsMissingAndTheCardInItsDisplayForm)
{
    struct Case {
        const char* id;
        docdb::Map extra;
        QString telephone, adresse, email, carte;
        bool carteEnCouleur;
    };
    // Expected cells per member. Text is shown as stored and the card id is upper-cased.
    // "04a1b2c3d4e5f6" is cut to its first and last four characters around an ellipsis. A card of
    // only spaces counts as no card and shows a dash like a missing field.
    const Case cases[] = {
        { "plein",
            { { "telephone", "620000001" }, { "adresse", "Dixinn" }, { "email", "awa@club.gn" },
                { "card_uuid", "04a1b2c3" } },
            "620000001", "Dixinn", "awa@club.gn", "04A1B2C3", true },
        { "long", { { "card_uuid", "04a1b2c3d4e5f6" } }, "—", "—", "—", QStringLiteral("04A1\u2026E5F6"), true },
        { "blanc", { { "card_uuid", "   " } }, "—", "—", "—", "—", false },
        { "vide", {}, "—", "—", "—", "—", false },
    };
    for (const Case& c : cases)
        put("membres", c.id, membreDoc("Awa", QString::fromLatin1(c.id), c.extra));
    openPage();
    // The rows must all be present before their cells are read, since rowOf returns an invalid
    // index for a row not yet shown.
    ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 4; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const table::TableRow row = tableRow(c.id);
        // One cell per declared column, so the column constants above index the right cells.
        ASSERT_EQ(row.cells.size(), MembreDesktopTable::columns().size());
        const auto& avatar = std::get<table::Avatar>(row.cells[0]);
        // The avatar name is the first name and last name upper-cased. Here the last name is the
        // case id, e.g. "AWA PLEIN".
        EXPECT_EQ(avatar.name, QStringLiteral("AWA ") + QString::fromLatin1(c.id).toUpper());
        EXPECT_EQ(avatar.background.rgb(), QColor::fromRgba(theme::kPrimary).rgb()); // always the brand tint
        EXPECT_EQ(cellText(c.id, kTelephone), c.telephone);
        EXPECT_EQ(cellText(c.id, kAdresse), c.adresse);
        EXPECT_EQ(cellText(c.id, kEmail), c.email);
        const auto& carte = std::get<table::Cell>(row.cells[kCarte]);
        EXPECT_EQ(carte.text, c.carte);
        // The icon and the brand colour appear together, and only when the member has a card.
        EXPECT_EQ(bool(carte.icon), c.carteEnCouleur);
        EXPECT_EQ(carte.color == QColor::fromRgba(theme::kPrimary), c.carteEnCouleur);
        const auto& actions = std::get<table::Actions>(row.cells.last());
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions[0].label, QStringLiteral("Voir le détail"));
    }
}

TEST_F(MembersTest, StoredCountsShowAtOnceMissingOnesAreCountedOnceAndARowKeepsItsFirstCount)
{
    // Ids carry the test's name, so a count cached for a same-named member of another test cannot
    // show here.
    const QString zero = idOf("zero"), trois = idOf("trois"), sans = idOf("sans");
    put("membres", zero, membreDoc("Awa", "Bah", { { "nombreAbonnements", 0 } }));
    put("membres", trois, membreDoc("Binta", "Camara", { { "nombreAbonnements", 3 } }));
    put("membres", sans, membreDoc("Fanta", "Diallo"));
    // zero and sans each get two subscriptions. zero's stored 0 must survive even though it
    // disagrees, which shows stored counts are trusted as they are.
    for (const QString& id : { zero, sans }) {
        put("abonnements", id + "-1", abonnementDe(id, "X", "Y", local(2026, 1, 1), local(2026, 2, 1)));
        put("abonnements", id + "-2", abonnementDe(id, "X", "Y", local(2026, 2, 1), local(2026, 3, 1)));
    }
    // Count queries are measured from before the page opens, so only this page's queries are
    // counted.
    const int avant = tiers.calls(testsupport::TwoTierDatabase::Operation::aggregate);
    openPage();
    ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 3; }));
    // sans has no stored count, so its cell waits for the counted 2.
    ASSERT_TRUE(waitFor([&] { return cellText(sans, kAbonnements) == "2"; }));
    EXPECT_EQ(cellText(zero, kAbonnements), "0");
    EXPECT_EQ(cellText(trois, kAbonnements), "3");
    const auto& cell = std::get<table::Cell>(tableRow(sans).cells[kAbonnements]);
    EXPECT_EQ(cell.weight, QFont::Bold);
    EXPECT_TRUE(cell.alignment & Qt::AlignHCenter);
    // The missing count was written back; the stored 0 was left alone, with no count query.
    EXPECT_EQ(read("membres", sans).value("nombreAbonnements"), docdb::Value(2));
    EXPECT_EQ(read("membres", zero).value("nombreAbonnements"), docdb::Value(0));
    // Exactly one count query ran: the one for sans. The stored 0 and 3 needed none.
    EXPECT_EQ(tiers.calls(testsupport::TwoTierDatabase::Operation::aggregate) - avant, 1);

    // Changed elsewhere: the rows follow their members but keep the counts they showed.
    put("membres", trois, membreDoc("Binta", "Camara", { { "nombreAbonnements", 5 }, { "adresse", "Kaloum" } }));
    put("membres", sans, membreDoc("Fanta", "Diallo", { { "nombreAbonnements", 9 } }));
    // The address appearing proves the row followed its member. The settle then leaves time for
    // any count change to land before the counts are checked.
    ASSERT_TRUE(waitFor([&] { return cellText(trois, kAdresse) == "Kaloum"; }));
    side.settle();
    EXPECT_EQ(cellText(trois, kAbonnements), "3");
    EXPECT_EQ(cellText(sans, kAbonnements), "2");

    // A new list makes new cells, which start from the stored counts.
    QTest::keyClick(page->searchField()->lineEdit(), Qt::Key_F);
    QTest::keyClick(page->searchField()->lineEdit(), Qt::Key_Backspace);
    ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 3; }));
    EXPECT_EQ(cellText(trois, kAbonnements), "5");
    EXPECT_EQ(cellText(sans, kAbonnements), "9");
    EXPECT_EQ(tiers.calls(testsupport::TwoTierDatabase::Operation::aggregate) - avant, 1);
}

TEST_F(MembersTest, CountCellShowsAnEllipsisUntilItsCountAndKeepsItWhenNoCountComes)
{
    const QString compte = idOf("compte"), refuse = idOf("refuse");
    put("membres", compte, membreDoc("Awa", "Bah"));
    put("membres", refuse, membreDoc("Ibra", "Sow"));
    put("abonnements", compte + "-1", abonnementDe(compte, "A", "B", local(2026, 1, 1), local(2026, 2, 1)));
    // A cell built outside the page, for a member with no stored count, so it must run its own
    // count query.
    const Membre membre = Membre::fromJson(compte, membreDoc("Awa", "Bah"));
    int arrivals = 0;
    // The callback counts each count arrival, letting the test see when, and how often, a count
    // lands.
    NombreAbonnementsCell cell(membre, [&] { ++arrivals; });
    EXPECT_EQ(cell.text(), QStringLiteral("\u2026"));
    ASSERT_TRUE(waitFor([&] { return arrivals == 1; }));
    EXPECT_EQ(cell.text(), "1");

    // The next count query is refused. Neither cell made after this may report, and the survivor
    // keeps its ellipsis.
    tiers.failNext(testsupport::TwoTierDatabase::Operation::aggregate, docdb::Error("unavailable", "hors ligne"));
    auto orphan = std::make_unique<NombreAbonnementsCell>(
        Membre::fromJson(refuse, membreDoc("Ibra", "Sow")), [&] { ++arrivals; });
    NombreAbonnementsCell failed(Membre::fromJson(refuse, membreDoc("Ibra", "Sow")), [&] { ++arrivals; });
    // Destroying the cell before its answer must keep its callback from running, so arrivals stays
    // at 1.
    orphan.reset(); // a cell gone before its count: nothing runs for it
    // Leaves time for any late answer before asserting that none arrived.
    side.settle(100);
    EXPECT_EQ(failed.text(), QStringLiteral("\u2026"));
    EXPECT_EQ(arrivals, 1);
}

TEST_F(MembersTest, MobileCardsSpellTheirLinesAndShowACardLineOnlyForACard)
{
    // At this width the page builds its card list instead of the table.
    resize(450);
    put("membres", "avec",
        membreDoc("Awa", "Bah",
            { { "telephone", "620000001" }, { "adresse", "Dixinn" }, { "email", "awa@club.gn" },
                { "card_uuid", "04a1b2c3d4e5f6" }, { "nombreAbonnements", 3 } }));
    put("membres", "sans", membreDoc("Binta", "Camara", { { "card_uuid", "  " }, { "nombreAbonnements", 0 } }));
    openPage();
    ASSERT_EQ(page->table(), nullptr);
    ASSERT_NE(page->cardList(), nullptr);
    ASSERT_TRUE(waitFor([&] { return page->cardList()->tiles().size() == 2; }));
    auto* avec = qobject_cast<MembreListTile*>(page->cardList()->tiles()[0]);
    auto* sans = qobject_cast<MembreListTile*>(page->cardList()->tiles()[1]);
    ASSERT_TRUE(avec && sans);
    // Reads the tile's labels by object name in a fixed order. A missing label reads as empty
    // through plain.
    const auto lines = [](MembreListTile* tile) {
        QStringList out;
        for (const char* name : { "tileNom", "tileTelephone", "tileAbonnements", "tileAdresse", "tileEmail" })
            out << plain(tile->findChild<QLabel*>(name));
        return out;
    };
    EXPECT_EQ(lines(avec),
        (QStringList {
            "Nom: Awa Bah", "Telephone: 620000001", "Abonnements: 3", "Adresse: Dixinn", "Email: awa@club.gn" }));
    // Unlike the table, a card leaves a missing field empty after its colon rather than showing a
    // dash.
    EXPECT_EQ(
        lines(sans), (QStringList { "Nom: Binta Camara", "Telephone: ", "Abonnements: 0", "Adresse: ", "Email: " }));
    ASSERT_NE(avec->cardLabel(), nullptr);
    EXPECT_EQ(avec->cardLabel()->text(), QStringLiteral("04A1\u2026E5F6"));
    // A card of spaces counts as none, so the tile has no card line at all.
    EXPECT_EQ(sans->cardLabel(), nullptr);

    // A tap on a card selects its member and opens the sheet.
    QTest::mouseClick(sans, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }));
    EXPECT_EQ(page->selected()->id, QStringLiteral("sans"));
    EXPECT_EQ(page->detail()->title()->text(), QStringLiteral("Liste des abonnements de Binta Camara"));
}

TEST_F(MembersTest, MemberChangedElsewhereShowsWithoutAReloadOnTableAndCards)
{
    // The same change is checked on the wide table and then on the narrow cards.
    for (const int width : { 1600, 450 }) {
        SCOPED_TRACE(width);
        resize(width);
        // Rewritten each pass without a card, so each width starts from the dash.
        put("membres", "awa", membreDoc("Awa", "Bah", { { "nombreAbonnements", 1 } }));
        openPage();
        // Reduces either layout to one value. It gives the card cell text, or the tile's card
        // label, or a dash for a tile with no card line. It gives empty while nothing is shown.
        const auto shownCard = [&]() -> QString {
            if (page->table())
                return tableModel()->shownCount() ? cellText("awa", kCarte) : QString();
            const QList<QWidget*> tiles = page->cardList()->tiles();
            if (tiles.isEmpty())
                return QString();
            const QLabel* card = qobject_cast<MembreListTile*>(tiles[0])->cardLabel();
            return card ? card->text() : QStringLiteral("—");
        };
        ASSERT_TRUE(waitFor([&] { return shownCard() == "—"; }));
        const QString key = page->listKey();
        put("membres", "awa", membreDoc("Awa", "Bah", { { "nombreAbonnements", 1 }, { "card_uuid", "04a21b9c" } }));
        EXPECT_TRUE(waitFor([&] { return shownCard() == "04A21B9C"; }));
        // An unchanged list key shows the row was updated in place rather than by a new list.
        EXPECT_EQ(page->listKey(), key);
        // The page is dropped and events settled before the next width, so the next openPage
        // starts from scratch.
        delete page;
        side.settle();
    }
}

TEST_F(MembersTest, SelectingARowMarksItOpensTheSheetAndTheMarkOutlivesTheSheet)
{
    put("membres", "awa", membreDoc("Awa", "Bah", { { "nombreAbonnements", 0 } }));
    put("membres", "binta", membreDoc("Binta", "Camara", { { "nombreAbonnements", 0 } }));
    openPage();
    ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 2; }));
    EXPECT_FALSE(tableRow("awa").selected);

    clickRow("awa");
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }));
    EXPECT_TRUE(tableRow("awa").selected);
    EXPECT_FALSE(tableRow("binta").selected);
    EXPECT_EQ(page->detail()->title()->text(), QStringLiteral("Liste des abonnements de Awa Bah"));
    // The sheet's expected height is 900 × 0.92 = 828 pixels.
    EXPECT_EQ(sheet()->frameGeometry().height(), int(900 * 0.92));
    sheet()->close();
    // Closing the sheet also drops the detail, yet the row stays marked.
    ASSERT_TRUE(waitFor([&] { return sheet() == nullptr && page->detail() == nullptr; }));
    EXPECT_TRUE(tableRow("awa").selected);

    // The mark as drawn: the brand bar on the left edge over a 10 % brand tint.
    side.settle();
    const QRect rect = rows()->visualRect(rowOf("awa"));
    const QImage image = rows()->viewport()->grab().toImage();
    const QColor brand = QColor::fromRgba(theme::kPrimary);
    // One pixel inside the left edge lies on the brand bar.
    EXPECT_EQ(image.pixelColor(rect.left() + 1, rect.center().y()).rgb(), brand.rgb());
    // Sampled clear of the bar, near the row's top, where only the tint is drawn.
    const QColor tint = image.pixelColor(rect.left() + 8, rect.top() + 2);
    const auto near = [](int value, double expected) { return std::abs(value - expected) <= 2; };
    // Each channel is expected near 0.9 × 255 + 0.1 × brand. For a brand channel of 0 that is
    // 229.5, so 228 to 231 pass within the tolerance of 2.
    EXPECT_TRUE(near(tint.red(), 255 * 0.9 + brand.red() * 0.1) && near(tint.green(), 255 * 0.9 + brand.green() * 0.1)
        && near(tint.blue(), 255 * 0.9 + brand.blue() * 0.1))
        << tint.name().toStdString();

    // "Voir le détail" selects as well, and the mark moves.
    clickRow("binta", QStringLiteral("Voir le détail"));
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }));
    EXPECT_EQ(page->selected()->id, QStringLiteral("binta"));
    EXPECT_TRUE(tableRow("binta").selected);
    EXPECT_FALSE(tableRow("awa").selected);
}

TEST_F(MembersTest, SheetListsEachSubscriptionWithStatusMonthsDatesAndDiscountOnlyWhenGiven)
{
    put("membres", "awa", membreDoc("Awa", "Bah", { { "nombreAbonnements", 2 } }));
    // ancien runs from 10 January to 11 March with a 15 000 discount. court runs from 25 March to
    // 8 April. autre belongs to another member, so the sheet lists two items.
    docdb::Map remise = abonnementDe("awa", "Awa", "Bah", local(2026, 1, 10), local(2026, 3, 11));
    remise.insert("reduction", 15000);
    put("abonnements", "ancien", remise);
    put("abonnements", "court", abonnementDe("awa", "Awa", "Bah", local(2026, 3, 25), local(2026, 4, 8)));
    put("abonnements", "autre", abonnementDe("binta", "Binta", "Camara", local(2026, 3, 25), local(2026, 4, 8)));
    openPage();
    ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 1; }));
    clickRow("awa");
    ASSERT_TRUE(waitFor([&] { return page->detail() && page->detail()->items().size() == 2; }));
    // The loading indicator is gone once the items are shown.
    EXPECT_EQ(page->detail()->loader(), nullptr);

    struct Expected {
        QString statut, duree, debut, fin, reduction;
        QString couleur;
    };
    QHash<QString, Expected> expected {
        { "ancien",
            { "Statut: Expiré", "Durée: 2 Mois", "Debut: sam. 10 janv. 2026", "Fin: mer. 11 mars 2026",
                QStringLiteral("Réduction: 15\u202F000 GNF"), "#d32f2f" } },
        { "court",
            { "Statut: Actif", "Durée: 0 Mois", "Debut: mer. 25 mars 2026", "Fin: mer. 8 avr. 2026", QString(),
                "#2e7d32" } },
    };
    QStringList seen;
    // Item order is not assumed. Each item is matched by its status, and the sorted seen list then
    // proves each subscription appears once.
    for (AbonnementDetailItem* item : page->detail()->items()) {
        const QString statut = plain(item->findChild<QLabel*>("detailStatut"));
        const QString key = statut == "Statut: Actif" ? "court" : "ancien";
        seen << key;
        const Expected& e = expected[key];
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(statut, e.statut);
        // The status label's rich text carries the status colour: red for ended, green for
        // running.
        EXPECT_TRUE(item->findChild<QLabel*>("detailStatut")->text().contains(e.couleur)); // label and value
        EXPECT_EQ(plain(item->findChild<QLabel*>("detailDuree")), e.duree);
        EXPECT_EQ(plain(item->findChild<QLabel*>("detailDebut")), e.debut);
        EXPECT_EQ(plain(item->findChild<QLabel*>("detailFin")), e.fin);
        // court has no discount, so its line reads empty, whether the label is blank or absent.
        EXPECT_EQ(plain(item->findChild<QLabel*>("detailReduction")), e.reduction);
        // Each item enters with an 800 ms out-cubic animation.
        EXPECT_EQ(item->entrance()->duration(), 800);
        EXPECT_EQ(item->entrance()->easingCurve().type(), QEasingCurve::OutCubic);
    }
    seen.sort();
    EXPECT_EQ(seen, (QStringList { "ancien", "court" }));
    // The subscriptions table counts the same 14 days as "1 jour".
    const Abonnement court = Abonnement::fromJson("court", read("abonnements", "court"));
    EXPECT_EQ(abonnementtexts::duree(court), QStringLiteral("1 jour"));
    // The items end their entrance in place.
    ASSERT_TRUE(waitFor([&] { return page->detail()->items()[0]->progress() == 1.0; }));
}

TEST_F(MembersTest, FailedSubscriptionsReadLeavesTheIndicator)
{
    put("membres", "awa", membreDoc("Awa", "Bah", { { "nombreAbonnements", 1 } }));
    put("abonnements", "a1", abonnementDe("awa", "Awa", "Bah", local(2026, 3, 25), local(2026, 4, 8)));
    openPage();
    ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 1; }));
    // Armed only after the member list has loaded, so the refused query is the sheet's
    // subscription read, not the list's.
    tiers.failNext(testsupport::TwoTierDatabase::Operation::runQuery, docdb::Error("internal", "lecture refusée"));
    clickRow("awa");
    ASSERT_TRUE(waitFor([&] { return page->detail() != nullptr; }));
    side.settle(100);
    // With the read refused, the indicator stays up, no items appear and the page holds no
    // subscriptions.
    EXPECT_NE(page->detail()->loader(), nullptr);
    EXPECT_TRUE(page->detail()->items().isEmpty());
    EXPECT_FALSE(page->abonnements().has_value());
}

TEST_F(MembersTest, ReloadShowsTheRereadMemberAndSubscriptionsUnlessTheReadFailsOrTheMemberIsGone)
{
    enum class Issue { relu, echec, disparu };
    for (const Issue issue : { Issue::relu, Issue::echec, Issue::disparu }) {
        SCOPED_TRACE(int(issue));
        // Removes a2 left by the previous pass, so each pass opens on a single subscription.
        testsupport::waitFor(side.services.db->collection("abonnements").doc("a2").remove());
        put("membres", "awa", membreDoc("Awa", "Bah", { { "nombreAbonnements", 1 } }));
        put("abonnements", "a1", abonnementDe("awa", "Awa", "Bah", local(2026, 3, 25), local(2026, 4, 8)));
        openPage();
        ASSERT_TRUE(waitFor([&] { return tableModel()->shownCount() == 1; }));
        clickRow("awa");
        ASSERT_TRUE(waitFor([&] { return page->detail() && page->detail()->items().size() == 1; }));

        // Added after the sheet shows one item, so only a reread can bring the second.
        put("abonnements", "a2", abonnementDe("awa", "Awa", "Bah", local(2026, 2, 1), local(2026, 3, 1)));
        switch (issue) {
        case Issue::relu:
            put("membres", "awa", membreDoc("Awa", "Bah", { { "card_uuid", "04a21b9c" } }));
            break;
        case Issue::echec:
            put("membres", "awa", membreDoc("Awa", "Bah", { { "card_uuid", "04a21b9c" } }));
            // The member reread is refused. Neither the new card nor a2 may reach the sheet.
            tiers.failNext(
                testsupport::TwoTierDatabase::Operation::getDocument, docdb::Error("internal", "lecture refusée"));
            break;
        case Issue::disparu:
            // The member is deleted before the reload, which must then keep the sheet as it was.
            testsupport::waitFor(side.services.db->collection("membres").doc("awa").remove());
            break;
        }
        // Drives the page's reload of the selected member through the test driver until it reports
        // done.
        nfctest::Driven<nfctest::Unit> reload(nfctest::asUnit(page->_rechargerMembreSelectionne()));
        ASSERT_TRUE(waitFor([&] { return reload.done(); }));
        side.settle();
        const QString etat = plain(page->detail()->panel()->findChild<QLabel*>("carteEtat"));
        // Only a successful reread shows the new card, stores it on the selection and lists both
        // subscriptions. The other two issues keep the card-less state and the single item.
        if (issue == Issue::relu) {
            EXPECT_EQ(etat, QStringLiteral("Carte : 04A21B9C"));
            EXPECT_EQ(page->selected()->cardUuid, std::optional<QString>("04a21b9c"));
            EXPECT_TRUE(waitFor([&] { return page->detail()->items().size() == 2; }));
        } else {
            EXPECT_EQ(etat, QStringLiteral("Aucune carte NFC active"));
            EXPECT_EQ(page->selected()->cardUuid, std::nullopt);
            EXPECT_EQ(page->detail()->items().size(), 1);
        }
        // Closes the sheet and drops the page so the next pass starts clean.
        sheet()->close();
        delete page;
        side.settle();
    }
}

} // namespace
