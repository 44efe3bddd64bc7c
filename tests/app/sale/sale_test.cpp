// The sale, renewal and deletion from the subscriptions page, on a real temporary database and
// the card-reader service of the process over a scripted reader, at a fixed instant.
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "models/abonnement.h"
#include "models/membre.h"
#include "online_flag.h"
#include "sale_fixture.h"
#include "screens/abonnement_page.h"
#include "support/docdb/store_refusal.h"
#include "utils/form_builder.h"
#include "widgets/choice_chips.h"
#include "widgets/form_fields.h"
#include "widgets/sport/abonnement_form_sheet.h"
#include "widgets/sport/abonnement_tarif_summary.h"

using namespace saletest;
using nfctest::asUnit;
using nfctest::Driven;
using nfctest::Unit;

namespace {

class Sale : public ::testing::Test, public SaleDriver {
protected:
    // The base only binds the reference; m_side is constructed after SaleDriver, so side is first
    // used in SetUp.
    Sale() : SaleDriver(m_side) { }
    void SetUp() override
    {
        // Each test starts with one programme, Musculation at 150000 with no default fee, and a
        // page that has read it; the size check stops a test early if that read never arrived.
        side.services.put("programmes", "muscu", programmeDoc("Musculation", 150000));
        openPage();
        ASSERT_EQ(page->programmes.size(), 1);
    }
    // Restores the online flag so a test that went offline does not leave later tests offline.
    void TearDown() override { app::detail::setOnline(true); }

    SaleSide m_side;
};

TEST_F(Sale, OfflineShowsOnlyTheNoticeAndReadsNoCard)
{
    // With the flag off the sale must stop before opening any sheet or starting a card read.
    app::detail::setOnline(false);
    auto sale = openSale();
    // The sale is already done right after opening, with no sheet to wait for.
    EXPECT_TRUE(sale->done());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_TRUE(noticed("L'enregistrement des abonnements nécessite un accès internet", "Connexion internet requise"));
    // No session token and no command sent to the scripted reader show that the card service was
    // never used.
    EXPECT_FALSE(NfcManager::instance().sessionToken().has_value());
    EXPECT_TRUE(side.platform->transmitted().isEmpty());
}

TEST_F(Sale, CardlessSaleToAnUnknownTelephoneCreatesOneMemberAndOneSubscription)
{
    auto sale = openSale();
    // Without a laid card the sheet first shows the scan wait, which holds the button that
    // continueWithoutCard clicks.
    ASSERT_NE(sheet()->findChild<AbonnementScanWait*>(), nullptr);
    continueWithoutCard();
    EXPECT_FALSE(NfcManager::instance().sessionToken().has_value()); // the read ended at once
    fillMember("620 11 22 33");
    chooseProgramme();
    // Emptying the fee box makes the sale charge a fee of 40000 although the programme has none:
    // 150000 + 40000 gives the 190000 total checked below.
    fill("frais_inscription", "");
    submit();
    ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"));
    ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
    EXPECT_EQ(sheet(), nullptr);

    const auto membres = all("membres");
    ASSERT_EQ(membres.size(), 1);
    const auto abonnements = all("abonnements");
    ASSERT_EQ(abonnements.size(), 1);
    const docdb::Map& doc = abonnements.docs()[0].data();
    EXPECT_EQ(doc.value("fraisInscription").toInteger(), 40000); // the box was emptied
    EXPECT_EQ(doc.value("montantTotal").toInteger(), 190000);
    EXPECT_EQ(doc.value("membre").toMap().value("id").toText(), membres.docs()[0].id());
    // The member has no card, so the subscription's member copy carries no card_uuid key.
    EXPECT_FALSE(doc.value("membre").toMap().contains("card_uuid"));
    // The counter is polled until it reaches 1, since compteur returns -1 while the member or an
    // integer field is missing.
    EXPECT_TRUE(side.runUntil([&] { return compteur(membres.docs()[0].id()) == 1; }));
}

// A programme added after the page read its list (as "Tarifs" adds one) is offered by the next
// sale and sold by it, whether the form follows "Continuer sans carte" or a card read that answers
// at once; a second one added meanwhile is offered by the sale after.
TEST_F(Sale, AProgrammeAddedSinceThePageOpenedIsOfferedAndSoldByTheNextSale)
{
    const struct {
        const char* programme;
        bool avecCarte;
        const char* telephone;
    } cases[] = {
        { "Boxe du soir", false, "620 11 22 33" },
        { "Yoga", true, "620 44 55 66" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programme);
        // The programme is created directly in the database after the page read its list, so the
        // next sale must read the programmes again to offer it; 90000 plus a 10000 fee gives the
        // 100000 total checked below.
        testsupport::waitFor(Programme::create(programmeDoc(c.programme, 90000, 10000)));
        // A card laid before the sale opens lets the read answer at once, so the form comes
        // without the continue button.
        if (c.avecCarte)
            side.platform->layCard(QByteArray::fromHex("04c0ffee"));
        auto sale = openSale();
        if (c.avecCarte)
            ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
        else
            continueWithoutCard();
        auto* combo = form()->form()->field("programme")->findChild<QComboBox*>();
        // MatchStartsWith finds the item whose text begins with the programme's name.
        const int index = combo->findText(QString::fromUtf8(c.programme), Qt::MatchStartsWith);
        ASSERT_GE(index, 0) << "not offered";
        fillMember(QString::fromUtf8(c.telephone));
        chooseProgramme(index);
        submit();
        ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès")) << side.notices.messages().join(" | ").toStdString();
        ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
        // The card is lifted and the notices cleared so the next case starts with no card and
        // checks only its own notices.
        if (c.avecCarte)
            side.platform->liftCard();
        side.notices.clear();

        bool vendu = false;
        const auto abonnements = all("abonnements");
        // Any subscription whose programme copy carries this name counts; the first case's
        // subscription is still there during the second case.
        for (const auto& doc : abonnements.docs()) {
            const docdb::Map data = doc.data();
            if (data.value("programme").toMap().value("nom").toText() == QString::fromUtf8(c.programme)) {
                vendu = true;
                EXPECT_EQ(data.value("montantTotal").toInteger(), 100000);
            }
        }
        EXPECT_TRUE(vendu);
    }
}

TEST_F(Sale, TelephoneTypedWithTheCountryCodeFindsTheStoredMember)
{
    // The stored member has a normalised telephone without the country code, a fee of 30000 and
    // two subscriptions already counted.
    side.services.put("membres", "m1",
        { { "prenom", "Fanta" }, { "nom", "Keita" }, { "telephone", "620 12 34 56" },
            { "telephone_normalise", "620123456" }, { "frais_inscription", 30000 }, { "nombreAbonnements", 2 } });
    auto sale = openSale();
    continueWithoutCard();
    // Typed with +224, the telephone must still match the stored normalised number, so the member
    // is reused and not duplicated.
    fillMember("+224 620 12 34 56");
    chooseProgramme();
    submit();
    ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"));

    const auto membres = all("membres");
    ASSERT_EQ(membres.size(), 1);
    const docdb::Map& m = membres.docs()[0].data();
    // The telephone is stored as typed while its normalised form stays the same.
    EXPECT_EQ(m.value("telephone").toText(), QStringLiteral("+224 620 12 34 56"));
    EXPECT_EQ(m.value("telephone_normalise").toText(), QStringLiteral("620123456"));
    EXPECT_EQ(m.value("frais_inscription").toInteger(), 30000); // kept
    const docdb::Map copy = all("abonnements").docs()[0].data().value("membre").toMap();
    QStringList keys;
    for (const auto& [key, value] : copy)
        keys << key;
    // The member copy must hold exactly these keys in this order; there is no card_uuid since the
    // member has no card.
    EXPECT_EQ(keys, (QStringList { "prenom", "nom", "telephone", "adresse", "frais_inscription", "id" }));
    EXPECT_EQ(copy.value("id").toText(), QStringLiteral("m1"));
    // Two earlier subscriptions plus this sale: the counter must reach 3.
    EXPECT_TRUE(side.runUntil([&] { return compteur("m1") == 3; }));
}

// An emoji is two UTF-16 code units: no search term may end between them (the store refuses a
// lone surrogate), and every other prefix of the name finds the member and the subscription.
TEST_F(Sale, MemberWhoseNameHoldsAnEmojiIsSoldToAndFoundByItsPrefixes)
{
    const QString prenom = QStringLiteral("Awa 😀");
    auto sale = openSale();
    continueWithoutCard();
    fillMember("620 11 22 33");
    auto* edit = form()->form()->field("prenom")->findChild<QLineEdit*>();
    edit->clear();
    // insert puts the whole name, emoji included, into the field in one step.
    edit->insert(prenom);
    chooseProgramme();
    submit();
    ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"));
    const auto membres = all("membres");
    ASSERT_EQ(membres.size(), 1);
    EXPECT_EQ(membres.docs()[0].data().value("prenom").toText(), prenom);
    const QString id = membres.docs()[0].id();
    const QString abonnement = all("abonnements").docs().at(0).id();

    const QString texte = QStringLiteral("awa 😀 keita");
    int prefixes = 0;
    // The text has 12 UTF-16 units: four for awa and its space, two for the emoji, then a space
    // and keita; the one prefix ending on the emoji's high surrogate is skipped, leaving 11.
    for (qsizetype n = 1; n <= texte.size(); ++n) {
        const QString prefix = texte.left(n);
        if (prefix.back().isHighSurrogate())
            continue;
        SCOPED_TRACE(prefix.toStdString());
        ++prefixes;
        // Each prefix must find exactly this member through the paginated search.
        auto membresTrouves = testsupport::waitFor(Membre::paginate(prefix).get());
        ASSERT_EQ(membresTrouves.size(), 1u);
        EXPECT_EQ(membresTrouves.docs()[0].id(), id);
        // Only the search text is given to filtre, so the match comes from that text alone.
        auto abonnementsTrouves = testsupport::waitFor(Abonnement::filtre(std::nullopt, {}, {}, prefix).get());
        ASSERT_EQ(abonnementsTrouves.size(), 1u);
        EXPECT_EQ(abonnementsTrouves.docs()[0].id(), abonnement);
    }
    EXPECT_EQ(prefixes, 11);
}

TEST_F(Sale, FormRefusalsLeaveEverythingUnwritten)
{
    auto sale = openSale();
    continueWithoutCard();
    // Submitting the empty form marks nom as required and writes nothing.
    submit();
    side.settle();
    EXPECT_EQ(form()->form()->field("nom")->errorText(), QStringLiteral("Champ requis"));

    // A programme id that neither the list nor the database knows.
    fillMember("620 11 22 33");
    // Emptying the page's list and deleting the programme from the database leaves the combo's
    // first entry pointing at an id that neither knows.
    page->programmes.clear();
    AbonnementFormSheet* current = form();
    static_cast<ComboBoxField*>(current->form()->field("programme"))->comboBox()->setCurrentIndex(0);
    testsupport::waitFor(side.services.db->collection("programmes").doc("muscu").remove());
    // Settling lets the removal reach the store before the form is submitted.
    side.settle();
    submit();
    EXPECT_TRUE(noticed("Choisissez une formule.", "Programme"));
    // The refusal keeps the sheet open for the user.
    EXPECT_NE(sheet(), nullptr);
    EXPECT_TRUE(all("abonnements").empty());
    EXPECT_TRUE(all("membres").empty());
}

TEST_F(Sale, APastedLongNameIsRefusedUnderItsFieldAndNothingIsWritten)
{
    auto sale = openSale();
    continueWithoutCard();
    fillMember("620 11 22 33");
    chooseProgramme();
    auto* prenom = form()->form()->field("prenom")->findChild<QLineEdit*>();
    prenom->clear();
    // 32767 characters equal QLineEdit's default maximum length, so the paste goes in whole and
    // only the form's 100-character limit refuses it.
    QGuiApplication::clipboard()->setText(QString(32767, QLatin1Char('a')));
    prenom->paste();
    submit();
    side.settle();
    EXPECT_EQ(form()->form()->field("prenom")->errorText(),
        QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 100."));
    EXPECT_EQ(prenom->text().size(), 32767); // kept for the user to shorten
    // The refusal is shown only under the field: no notice and no dialog.
    EXPECT_TRUE(side.notices.records().isEmpty());
    EXPECT_EQ(MessageBox::current(), nullptr);
    EXPECT_TRUE(all("abonnements").empty());
    EXPECT_TRUE(all("membres").empty());
}

TEST_F(Sale, CardOfAnotherMemberIsRefusedOnBothPaths)
{
    // Fanta's normalised telephone matches the first case's typed number; the second case's number
    // belongs to nobody.
    side.services.put("membres", "fanta",
        { { "prenom", "Fanta" }, { "nom", "Keita" }, { "telephone", "620112233" },
            { "telephone_normalise", "620112233" } });
    struct Case {
        const char* telephone; // found member, or an unknown one
        bool heldAtOpening; // else given to its holder while the form is open: the read found nobody
    } cases[] = { { "620 11 22 33", true }, { "620 99 99 99", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telephone);
        // The holder is put again each round, with or without the card as the case says.
        docdb::Map holder { { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620000009" } };
        if (c.heldAtOpening)
            holder.insert("card_uuid", kCard);
        side.services.put("membres", "holder", holder);
        side.notices.clear();
        // The card is laid before opening so the read answers and the form opens with the card.
        side.platform->layCard(QByteArray::fromHex(kCard.toLatin1()));
        auto sale = openSale();
        ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }))
            << side.platform->calls().join(" ; ").toStdString() << " sheet=" << (sheet() != nullptr);
        // The chip shows the card's uuid in upper case.
        EXPECT_EQ(form()->findChild<QLabel*>("carteChip")->text(), QStringLiteral("Carte 04A21B9C"));
        // Both cases end with the card on the holder before the save, so the save must find the
        // conflict even when the read found nobody.
        holder.insert("card_uuid", kCard);
        side.services.put("membres", "holder", holder);
        fillMember(QString::fromLatin1(c.telephone));
        chooseProgramme();
        submit();
        // The refusal names the holder in capitals and writes nothing.
        EXPECT_TRUE(noticed("Cette carte est déjà attribuée à AWA BAH.", "Carte"));
        EXPECT_NE(sheet(), nullptr);
        EXPECT_TRUE(all("abonnements").empty());
        // Only Fanta and the holder: the unknown telephone created no member.
        EXPECT_EQ(all("membres").size(), 2);
        // Closing the sheet ends the sale so the next case can open its own.
        sheet()->close();
        ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
        side.platform->liftCard();
    }
}

// The member's write (created, or updated with its card change) and the new subscription go in
// one batch: a store that refuses the subscription leaves the member, its card and the copies in
// its other subscriptions as they were.
TEST_F(Sale, TheMemberItsCardAndTheSubscriptionAreWrittenTogetherOrNotAtAll)
{
    const QString oldCard = QStringLiteral("04d00d00");
    // Fanta holds an old card and one subscription a0 whose member copy carries that card; each
    // case compares both with what they were before.
    side.services.put("membres", "fanta",
        { { "prenom", "Fanta" }, { "nom", "Kaba" }, { "telephone", "620112233" },
            { "telephone_normalise", "620112233" }, { "adresse", "Matam" }, { "card_uuid", oldCard },
            { "frais_inscription", 30000 }, { "nombreAbonnements", 1 } });
    side.services.put("abonnements", "a0",
        testsupport::abonnementDocument({ { "prenom", "Fanta" }, { "nom", "Kaba" }, { "telephone", "620112233" },
                                            { "id", "fanta" }, { "card_uuid", oldCard } },
            local(2026, 1, 10), local(2026, 2, 10)));
    struct Case {
        const char* what;
        const char* telephone;
        bool withCard; // the laid card, new to the member
        bool refused; // the store refuses the new subscription's row, and only that
    } cases[] = {
        { "new member, refused", "620 99 99 99", false, true },
        { "known member given a new card, refused", "620 11 22 33", true, true },
        { "known member given a new card", "620 11 22 33", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only refused cases come before the last one, so at the start of each case docs()[0] is
        // the only member and a0 the only subscription.
        const docdb::Map membreBefore = all("membres").docs()[0].data();
        const docdb::Map a0Before = all("abonnements").docs()[0].data();
        side.notices.clear();
        if (c.withCard)
            side.platform->layCard(QByteArray::fromHex(kCard.toLatin1()));
        auto sale = openSale();
        if (c.withCard)
            ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
        else
            continueWithoutCard();
        fillMember(QString::fromLatin1(c.telephone));
        chooseProgramme();
        {
            // The refusal lives only in this block, so the reads after it and later cases write
            // freely.
            std::optional<testsupport::StoreRefusal> refusal;
            if (c.refused)
                refusal.emplace(side.services.m_temp.path(), "abonnements", "ROW.id <> 'a0'");
            submit();
            if (c.refused) {
                // Match::part because the notice carries the store's own error text.
                ASSERT_TRUE(noticed("readonly database", "Erreur", Match::part))
                    << side.notices.messages().join(" | ").toStdString();
            } else {
                ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"))
                    << side.notices.messages().join(" | ").toStdString();
            }
            // Settling inside the block keeps any late write of this save under the refusal.
            side.settle();
        }
        const auto membres = all("membres");
        ASSERT_EQ(membres.size(), 1); // no member created either way
        const docdb::Map membreAfter = membres.docs()[0].data();
        const docdb::Map a0After = all("abonnements").docs()[0].data();
        if (c.refused) {
            EXPECT_NE(sheet(), nullptr); // kept open
            // Compared as whole values: the member, its old card and a0's copy must be untouched.
            EXPECT_EQ(docdb::Value(membreAfter), docdb::Value(membreBefore));
            EXPECT_EQ(docdb::Value(a0After), docdb::Value(a0Before));
            EXPECT_EQ(all("abonnements").size(), 1);
            sheet()->close();
        } else {
            EXPECT_EQ(membreAfter.value("card_uuid").toText(), kCard);
            // A timestamp on carte_remplacee_le marks the change from the old card to kCard.
            EXPECT_TRUE(membreAfter.value("carte_remplacee_le").isTimestamp());
            // The name typed by fillMember replaces Kaba.
            EXPECT_EQ(membreAfter.value("nom").toText(), QStringLiteral("Keita"));
            EXPECT_EQ(membreAfter.value("frais_inscription").toInteger(), 30000); // kept
            // a0's copy of the member takes the new card in the same batch.
            EXPECT_EQ(a0After.value("membre").toMap().value("card_uuid").toText(), kCard);
            const auto abonnements = all("abonnements");
            ASSERT_EQ(abonnements.size(), 2);
            // The added subscription is whichever one is not a0.
            const docdb::Map added = abonnements.docs()[abonnements.docs()[0].id() == "a0" ? 1 : 0].data();
            EXPECT_EQ(added.value("membre").toMap().value("id").toText(), QStringLiteral("fanta"));
            EXPECT_EQ(added.value("membre").toMap().value("card_uuid").toText(), kCard);
            // One subscription before plus this one: the counter reaches 2.
            EXPECT_TRUE(side.runUntil([&] { return compteur("fanta") == 2; }));
        }
        ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
        side.platform->liftCard();
        side.settle();
    }
}

// Escape or "✕" while a card sale is being saved: the sale goes on, and its card is written once
// the sale's own card operation has ended.
TEST_F(Sale, ClosingTheSheetWhileACardSaleIsSavedStillWritesTheCard)
{
    struct Case {
        const char* what;
        QString card;
        QString telephone;
        // Each case closes the sheet its own way right after submitting.
        std::function<void(SaleDriver&)> close;
    } cases[] = {
        { "Escape", QStringLiteral("04a21b01"), QStringLiteral("620 10 10 10"),
            [](SaleDriver& d) { QTest::keyClick(d.sheet(), Qt::Key_Escape); } },
        { "close button", QStringLiteral("04a21b02"), QStringLiteral("620 20 20 20"),
            [](SaleDriver& d) {
                QTest::mouseClick(d.form()->findChild<QToolButton*>("fermerButton"), Qt::LeftButton);
            } },
    };
    // Commands sent after submit that begin with these bytes count as the card's write.
    const QByteArray writeBlock = QByteArray::fromHex("ffd600");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        side.notices.clear();
        // Each case uses its own card and telephone so it does not meet the first case's member.
        side.platform->layCard(QByteArray::fromHex(c.card.toLatin1()));
        auto sale = openSale();
        ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
        fillMember(c.telephone);
        chooseProgramme();
        // The number of commands sent so far; only later ones are searched for the write.
        const qsizetype sent = side.platform->transmitted().size();
        {
            // A slow store: the sale's card operation ends before the save does.
            testsupport::StoreWriteHold slow(side.services.m_temp.path());
            // Submit starts the save while the store is held, and the sheet is closed before that
            // save can finish.
            submit();
            c.close(*this);
            // The sheet is gone at once even though the save is still pending.
            ASSERT_EQ(sheet(), nullptr);
            // The sale ends before the hold is released; the save and the card write complete only
            // after the block.
            ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
        }
        // Once the hold ends the save goes through and its success notice appears.
        ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès"));
        EXPECT_TRUE(side.runUntil([&] {
            const QList<QByteArray> commands = side.platform->transmitted();
            for (qsizetype i = sent; i < commands.size(); ++i) {
                if (commands[i].startsWith(writeBlock))
                    return true;
            }
            return false;
        }));
        // The token is polled until it clears, so the card write's own operation has ended before
        // the card is lifted.
        EXPECT_TRUE(side.runUntil([&] { return !side.manager->sessionToken(); })); // the write's operation ended
        side.platform->liftCard();
        side.settle();
    }
}

// The card's own member, whose telephone the form corrects: the look-up finds nobody, and the
// sale is that member's.
TEST_F(Sale, TheCardsOwnMemberBuysWithACorrectedTelephone)
{
    // Awa owns kCard with no subscription yet, a fee of 30000 and a counter of 0.
    side.services.put("membres", "awa",
        { { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620000001" }, { "telephone_normalise", "620000001" },
            { "adresse", "Dixinn" }, { "card_uuid", kCard }, { "frais_inscription", 30000 },
            { "nombreAbonnements", 0 } });
    side.platform->layCard(QByteArray::fromHex(kCard.toLatin1()));
    auto sale = openSale();
    ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
    // The card has no subscription, so the form is a new sale and not a renewal.
    EXPECT_FALSE(form()->renouvellement());
    // Correcting only the telephone makes the telephone look-up find nobody; the sale must still
    // go to the card's owner rather than create a member.
    fill("telephone", "621 00 00 01");
    chooseProgramme();
    submit();
    ASSERT_TRUE(noticed("Abonnement enregistré.", "Succès")) << side.notices.messages().join(" | ").toStdString();

    const auto membres = all("membres");
    ASSERT_EQ(membres.size(), 1);
    const docdb::Map m = membres.docs()[0].data();
    EXPECT_EQ(m.value("telephone").toText(), QStringLiteral("621 00 00 01"));
    EXPECT_EQ(m.value("telephone_normalise").toText(), QStringLiteral("621000001"));
    const docdb::Array terms = m.value("search_terme").toArray();
    // The search terms are rebuilt with the corrected telephone.
    EXPECT_NE(std::ranges::find(terms, docdb::Value("awa bah 621 00 00 01")), terms.end());
    // The corrected telephone and the last name find the member, as typed at the desk.
    for (const QString& typed : { QStringLiteral("bah"), QStringLiteral("621 00 00"), QStringLiteral("621000001") }) {
        SCOPED_TRACE(typed.toStdString());
        // Each typed form must find the member and the subscription exactly once.
        EXPECT_EQ(testsupport::waitFor(Membre::paginate(typed).get()).size(), 1u);
        EXPECT_EQ(testsupport::waitFor(Abonnement::filtre(std::nullopt, {}, {}, typed).get()).size(), 1u);
    }
    EXPECT_EQ(m.value("frais_inscription").toInteger(), 30000);
    EXPECT_EQ(m.value("card_uuid").toText(), kCard);
    EXPECT_FALSE(m.contains("carte_remplacee_le")); // no card change
    const auto abonnements = all("abonnements");
    ASSERT_EQ(abonnements.size(), 1);
    const docdb::Map copy = abonnements.docs()[0].data().value("membre").toMap();
    EXPECT_EQ(copy.value("id").toText(), QStringLiteral("awa"));
    EXPECT_EQ(copy.value("telephone").toText(), QStringLiteral("621 00 00 01"));
    // The subscription's member copy takes the corrected telephone and keeps the card.
    EXPECT_EQ(copy.value("card_uuid").toText(), kCard);
    EXPECT_TRUE(side.runUntil([&] { return compteur("awa") == 1; }));
    EXPECT_TRUE(side.runUntil([&] { return sale->done(); }));
}

// A renewal form whose subscription has ended by the time it is saved: the save becomes a new
// sale, with a registration fee the form did not show, so nothing is written before the user
// agrees to the new total.
TEST_F(Sale, RenewalFormWhoseSubscriptionEndedAsksBeforeSellingWithTheFee)
{
    // Puts the programme again with a default fee of 25000 and makes the page read it, so a new
    // sale can charge that fee.
    side.services.put("programmes", "muscu", programmeDoc("Musculation", 150000, 25000));
    testsupport::waitFor(page->getProgrammes());
    for (const bool accept : { false, true }) {
        SCOPED_TRACE(accept);
        // Each round seeds Awa and a1 again with a running end, so the declined round leaves the
        // same start for the accepted one.
        seedCardSubscription(local(2026, 4, 15));
        side.notices.clear();
        side.platform->layCard(QByteArray::fromHex(kCard.toLatin1()));
        auto sale = openSale();
        ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
        // The form opens as a renewal while a1 still runs.
        ASSERT_TRUE(form()->renouvellement());
        // Moves a1's end before the fixed instant after the form is open, so the save finds the
        // subscription ended.
        testsupport::waitFor(side.services.db->collection("abonnements")
                                 .doc("a1")
                                 .update({ { "endDate", docdb::Timestamp::fromDateTime(local(2026, 4, 1, 8)) },
                                     { "endDateOnly", 20260401 } }));
        // Snapshots taken after that update; the declined round must leave both exactly so.
        const docdb::Map a1Before = all("abonnements").docs()[0].data();
        const docdb::Map membreBefore = all("membres").docs()[0].data();
        fill("adresse", "Dixinn");
        chooseProgramme();
        submit();
        QDialog* dialog = confirmation();
        ASSERT_NE(dialog, nullptr) << side.notices.messages().join(" | ").toStdString();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Confirmation"));
        // 150000 plus the 25000 fee gives 175000; the new subscription runs one month from the
        // fixed instant, matching endDateOnly 20260502 below.
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmContent")->text(),
            QString("L'abonnement de cette carte a pris fin. Nouvel abonnement : 1 mois (Mensuel) pour 175\u202F000 "
                    "GNF, frais d\u2019inscription de 25\u202F000 GNF compris. Date de fin : 2 mai 2026."));
        EXPECT_EQ(dialog->findChild<QPushButton*>("cancelButton")->text(), QStringLiteral("NON"));
        EXPECT_EQ(dialog->findChild<QPushButton*>("confirmButton")->text(), QStringLiteral("OK"));
        EXPECT_TRUE(all("abonnements").size() == 1); // nothing written while it asks
        QTest::mouseClick(dialog->findChild<QPushButton*>(accept ? "confirmButton" : "cancelButton"), Qt::LeftButton);
        ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
        EXPECT_EQ(sheet(), nullptr);
        EXPECT_EQ(MessageBox::current(), nullptr);
        const auto abonnements = all("abonnements");
        if (!accept) {
            // Settles first so a late write would show in the reads below.
            side.settle();
            ASSERT_EQ(abonnements.size(), 1);
            EXPECT_EQ(docdb::Value(all("abonnements").docs()[0].data()), docdb::Value(a1Before));
            EXPECT_EQ(docdb::Value(all("membres").docs()[0].data()), docdb::Value(membreBefore));
            EXPECT_TRUE(side.notices.records().isEmpty());
        } else {
            EXPECT_TRUE(noticed("Abonnement enregistré.", "Succès"));
            ASSERT_EQ(abonnements.size(), 2);
            // The added subscription is whichever one is not a1.
            const docdb::Map added = abonnements.docs()[abonnements.docs()[0].id() == "a1" ? 1 : 0].data();
            EXPECT_EQ(added.value("fraisInscription").toInteger(), 25000);
            EXPECT_EQ(added.value("montantTotal").toInteger(), 175000);
            EXPECT_EQ(added.value("endDateOnly").toInteger(), 20260502);
            // The new sale goes to the card's member, Awa.
            EXPECT_EQ(added.value("membre").toMap().value("id").toText(), QStringLiteral("awa"));
        }
        side.platform->liftCard();
        side.settle();
    }
}

TEST_F(Sale, RenewalOfTheCardsRunningSubscriptionAfterConfirmation)
{
    // Seeded once: the declined round must leave a1 as it was, so the accepted round starts from
    // the same document.
    seedCardSubscription(local(2026, 4, 15));
    for (const bool accept : { false, true }) {
        SCOPED_TRACE(accept);
        const docdb::Map before = all("abonnements").docs()[0].data();
        side.platform->layCard(QByteArray::fromHex(kCard.toLatin1()));
        auto sale = openSale();
        ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
        EXPECT_TRUE(form()->renouvellement());
        fill("adresse", "Dixinn");
        chooseProgramme();
        // Choosing MoMo changes moyenPaiement, one of the six keys expected to differ below.
        QTest::mouseClick(
            static_cast<ChoiceField*>(form()->form()->field("moyenPaiement"))->row()->button(QStringLiteral("MoMo")),
            Qt::LeftButton);
        submit();
        QDialog* dialog = confirmation();
        ASSERT_NE(dialog, nullptr) << side.notices.messages().join(" | ").toStdString();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Confirmation"));
        // The days left run from the fixed instant to the seeded end, and the month is added to
        // that end rather than to the fixed instant.
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmContent")->text(),
            QString("Abonnement en cours (fin dans 12 jours). Ajouter 1 mois (Mensuel) pour 150\u202F000 GNF. "
                    "Nouvelle date de fin : 15 mai 2026."));
        EXPECT_EQ(dialog->findChild<QPushButton*>("confirmButton")->text(), QStringLiteral("OK"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(accept ? "confirmButton" : "cancelButton"), Qt::LeftButton);
        ASSERT_TRUE(side.runUntil([&] { return sale->done(); }));
        EXPECT_EQ(sheet(), nullptr);
        const auto abonnements = all("abonnements");
        ASSERT_EQ(abonnements.size(), 1);
        const docdb::Map& after = abonnements.docs()[0].data();
        if (!accept) {
            // Declined: the document is exactly as before.
            EXPECT_EQ(after, before);
        } else {
            EXPECT_TRUE(noticed("Abonnement enregistré.", "Succès"));
            // The end moves one month past the seeded end while startDate and montantTotal stay.
            EXPECT_EQ(after.value("endDateOnly").toInteger(), 20260515);
            EXPECT_EQ(after.value("startDate"), before.value("startDate"));
            EXPECT_EQ(after.value("montantTotal"), before.value("montantTotal"));
            // One payment record for this renewal; the declined round added none.
            const docdb::Array records = after.value("encaissements").toArray();
            ASSERT_EQ(records.size(), 1u);
            const docdb::Map record = records[0].toMap();
            QStringList keys;
            for (const auto& [key, value] : record)
                keys << key;
            EXPECT_EQ(keys,
                (QStringList { "date", "montantTotal", "montantAbonnement", "reduction", "remiseMontant",
                    "moyenPaiement", "dureeUnites", "typePeriode", "programme", "dateFin" }));
            EXPECT_EQ(record.value("montantTotal").toInteger(), 150000);
            EXPECT_EQ(record.value("montantAbonnement").toInteger(), 150000);
            EXPECT_EQ(record.value("programme").toText(), QStringLiteral("Musculation"));
            // The record's date and end are the document's updatedAt and endDate.
            EXPECT_EQ(record.value("date"), after.value("updatedAt"));
            EXPECT_EQ(record.value("dateFin"), after.value("endDate"));
            QStringList changed;
            // Every key that is new or differs from before is collected; the sorted list must be
            // exactly these six.
            for (const auto& [key, value] : after) {
                if (!before.contains(key) || before.value(key) != value)
                    changed << key;
            }
            changed.sort();
            EXPECT_EQ(changed,
                (QStringList { "encaissements", "endDate", "endDateOnly", "moyenPaiement", "programme", "updatedAt" }));
        }
        side.platform->liftCard();
        side.settle();
    }
}

TEST_F(Sale, DeletionAfterConfirmationCountsOneSubscriptionLess)
{
    seedCardSubscription(local(2026, 4, 15));
    const Abonnement a = Abonnement::fromJson("a1", all("abonnements").docs()[0].data());
    // The list key is read first so the wait below can tell when the list was reloaded.
    const QString keyBefore = page->listKey();
    Driven<Unit> deleting(asUnit(page->confirmDeleteAbonnement(a)));
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Supprimer l'abonnement"));
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmContent")->text(),
        QStringLiteral("Êtes-vous sûr de vouloir supprimer cet abonnement ? Cette action est irréversible."));
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    // Waits for both the deletion's end and a change of the page's list key.
    ASSERT_TRUE(side.runUntil([&] { return deleting.done() && page->listKey() != keyBefore; }));
    EXPECT_TRUE(all("abonnements").empty());
    // Awa's counter goes from 1 to 0.
    EXPECT_TRUE(side.runUntil([&] { return compteur("awa") == 0; }));
}

TEST_F(Sale, ADoubleTapOnOuiDeletesOnceAndLowersTheCounterOnce)
{
    // Awa holds two subscriptions; one of them is deleted.
    seedCardSubscription(local(2026, 4, 15));
    const Abonnement a = Abonnement::fromJson("a1", all("abonnements").docs()[0].data());
    // Awa is put again with a counter of 2 to match a1 and a2.
    side.services.put("membres", "awa",
        { { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620000001" }, { "card_uuid", kCard },
            { "nombreAbonnements", 2 }, { "fraisInscription", 40000 } });
    side.services.put("abonnements", "a2",
        testsupport::abonnementDocument(
            { { "prenom", "Awa" }, { "nom", "Bah" }, { "id", "awa" } }, local(2026, 1, 1), local(2026, 2, 1)));
    Driven<Unit> deleting(asUnit(page->confirmDeleteAbonnement(a)));
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    auto* oui = dialog->findChild<QPushButton*>("confirmButton");
    QTest::mouseClick(oui, Qt::LeftButton);
    QTest::mouseClick(oui, Qt::LeftButton); // while the first removal runs
    ASSERT_TRUE(side.runUntil([&] { return deleting.done(); }));
    side.settle();
    // From 2, one deletion leaves 1; a second lowering would give 0.
    EXPECT_EQ(compteur("awa"), 1);
    ASSERT_EQ(all("abonnements").size(), std::size_t(1));
    EXPECT_EQ(all("abonnements").docs()[0].id(), QStringLiteral("a2"));
    // The dialog is gone after the double tap.
    EXPECT_EQ(MessageBox::current(), nullptr);
}

TEST_F(Sale, ModifierWithACardOpensTheRenewalAtFullHeightWithoutReading)
{
    seedCardSubscription(local(2026, 4, 15));
    const Abonnement a = Abonnement::fromJson("a1", all("abonnements").docs()[0].data());
    // The member copy holds the card, so updateAbonnement opens the renewal form directly.
    Driven<Unit> modify(asUnit(page->updateAbonnement(a)));
    ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
    EXPECT_TRUE(form()->renouvellement());
    // 92% of the 900-pixel window height gives 828.
    EXPECT_EQ(sheet()->frameGeometry().height(), int(900 * 0.92));
    EXPECT_FALSE(side.manager->sessionToken().has_value()); // no card read
    chooseProgramme();
    submit();
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    // Confirming saves the renewal and ends modify with the sheet closed.
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    EXPECT_TRUE(noticed("Abonnement enregistré.", "Succès"));
    EXPECT_TRUE(side.runUntil([&] { return modify.done(); }));
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(Sale, ModifierWithoutACardOpensNothing)
{
    seedCardSubscription(local(2026, 4, 15));
    Abonnement a = Abonnement::fromJson("a1", all("abonnements").docs()[0].data());
    // Without a card on the member copy, updateAbonnement must end without opening a sheet.
    a.membre.cardUuid.reset();
    Driven<Unit> modify(asUnit(page->updateAbonnement(a)));
    side.settle();
    EXPECT_TRUE(modify.done());
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(Sale, OnlySellersGetTheButtonAndTheOperations)
{
    // The signed-in root user sees the add button.
    EXPECT_TRUE(page->addButton()->isVisibleTo(page));
    // A non-root user with the role Inconnu replaces the stored user.
    side.services.box->put("user", QStringLiteral(R"({"id":"u2","code":"1","role":"Inconnu","is_root":false})"));
    RolePermissionService::instance().reset(); // tells the listeners
    // A page built after the change, which must hide the add button.
    auto* other = new AbonnementPage;
    side.window.add(other);
    EXPECT_FALSE(other->addButton()->isVisibleTo(other));
    seedCardSubscription(local(2026, 4, 15));
    const Abonnement a = Abonnement::fromJson("a1", all("abonnements").docs()[0].data());
    // Each of the three operations is run on the new page and must end at once with only an error
    // notice.
    for (auto run : { std::function<QCoro::Task<>()>([&] { return other->showAddAbonnementWidget(); }),
             std::function<QCoro::Task<>()>([&] { return other->updateAbonnement(a); }),
             std::function<QCoro::Task<>()>([&] { return other->confirmDeleteAbonnement(a); }) }) {
        side.notices.clear();
        Driven<Unit> refused(asUnit(run()));
        side.settle();
        EXPECT_TRUE(refused.done());
        EXPECT_EQ(sheet(), nullptr);
        EXPECT_EQ(MessageBox::current(), nullptr);
        EXPECT_TRUE(noticed("Vous n'avez", "Erreur"));
    }
}

} // namespace
