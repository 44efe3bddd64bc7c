// The sale form on its own: what it shows and computes as the user edits, at a fixed instant.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "sale_fixture.h"
#include "widgets/choice_chips.h"
#include "widgets/form_fields.h"
#include "widgets/sport/abonnement_duree_field.h"
#include "widgets/sport/abonnement_form_sheet.h"
#include "widgets/sport/abonnement_tarif_summary.h"

using namespace saletest;

namespace {

// The form separates digit groups in amounts with kNnbsp rather than a plain space; gnf swaps it
// in so expected texts can be written readably.
const QChar kNnbsp(0x202F);

// Builds an expected amount text, for example gnf("150 000") gives "150", kNnbsp, "000 GNF". The
// space before GNF stays a plain one.
QString gnf(const QString& digits)
{
    QString s = digits;
    s.replace(QLatin1Char(' '), kNnbsp);
    return s + QStringLiteral(" GNF");
}

// Only the fields the form reads are set, and nom is derived from the id, for example "Formule
// muscu". A frais of nullopt means the programme has no registration fee of its own.
Programme programme(const QString& id, const QString& type, qint64 prix, std::optional<qint64> frais = std::nullopt)
{
    Programme p;
    p.id = id;
    p.nom = QStringLiteral("Formule ") + id;
    p.type = type;
    p.prix = prix;
    p.fraisInscriptionDefaut = frais;
    return p;
}

// choose assumes the combo lists programmes in this order. yoga alone has its own fee, and the
// types cover the three period kinds the duration test checks.
const QList<Programme> kProgrammes {
    programme("muscu", "Mensuel", 150000),
    programme("yoga", "Mensuel", 100000, 25000),
    programme("hebdo", "Hebdomadaire", 30000),
    programme("jour", "Journalier", 5000),
};

class FormSheet : public ::testing::Test {
protected:
    // The submit callback only counts calls, so a test can see that the button handed the form
    // over while nothing is saved. Each sheet is added to side.window, and several can be open in
    // one test.
    AbonnementFormSheet* open(std::optional<Abonnement> abonnement = std::nullopt,
        std::optional<Membre> membre = std::nullopt, const QString& uuid = {})
    {
        auto* sheet = new AbonnementFormSheet(
            uuid, kProgrammes, [this](Form*) { ++submits; }, abonnement, membre);
        side.window.add(sheet);
        return sheet;
    }
    static void choose(AbonnementFormSheet* sheet, const QString& id)
    {
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
        // signal is emitted by hand to make the form react.
        auto* combo = sheet->form()->field("programme")->findChild<QComboBox*>();
        const int index = int(std::find_if(kProgrammes.begin(), kProgrammes.end(), [&](const Programme& p) {
            return p.id == id;
        }) - kProgrammes.begin());
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }
    static QLineEdit* box(AbonnementFormSheet* sheet, const char* name)
    {
        FormField* field = sheet->form()->field(QString::fromLatin1(name));
        // Returns null when the form has no such field. Tests use this to check a field is absent,
        // such as the fee on a renewal or the amount under "Aucune".
        return field ? field->findChild<QLineEdit*>() : nullptr;
    }
    static void type(QLineEdit* edit, const QString& text)
    {
        // Select-all followed by Backspace empties the box through real key events, so the edit
        // handlers run. An empty text then types nothing more.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    static QList<std::pair<QString, QString>> summary(AbonnementFormSheet* sheet)
    {
        auto* card = sheet->findChild<AbonnementTarifSummary*>();
        return card && card->isVisibleTo(sheet) ? card->lignes() : QList<std::pair<QString, QString>>();
    }
    static QString line(AbonnementFormSheet* sheet, const QString& label)
    {
        for (const auto& [l, v] : summary(sheet)) {
            if (l == label)
                return v;
        }
        // This marker means no such line, which keeps it apart from a line whose value is empty.
        return QStringLiteral("<none>");
    }
    static void pickSegment(AbonnementFormSheet* sheet, const char* kind)
    {
        // Segment buttons are found by the kind's value, such as "fixe" or "pourcentage".
        auto* row = static_cast<ChoiceField*>(sheet->form()->field("remise_type"))->row();
        QTest::mouseClick(row->button(QString::fromLatin1(kind)), Qt::LeftButton);
    }

    SaleSide side;
    int submits = 0;
};

// A muscu subscription for Awa Bah running 15 March to 15 April 2026, with the card 04a21b9c. The
// renewal tests reopen it.
Abonnement renouvelable()
{
    Abonnement a;
    a.id = QStringLiteral("a1");
    a.programme = kProgrammes[0];
    a.membre.id = QStringLiteral("m1");
    a.membre.prenom = QStringLiteral("Awa");
    a.membre.nom = QStringLiteral("Bah");
    a.membre.cardUuid = QStringLiteral("04a21b9c");
    a.startDate = docdb::Timestamp::fromDateTime(local(2026, 3, 15));
    a.endDate = docdb::Timestamp::fromDateTime(local(2026, 4, 15));
    return a;
}

TEST_F(FormSheet, NewSaleFeeStartsFromTheMemberThenFollowsTheProgramme)
{
    AbonnementFormSheet* sheet = open();
    // With neither member nor programme, the fee box shows 40 000. muscu has no fee of its own and
    // keeps that value, as the emptied-fee test shows.
    EXPECT_EQ(box(sheet, "frais_inscription")->text(), QStringLiteral("40") + kNnbsp + QStringLiteral("000"));
    EXPECT_EQ(sheet->findChild<QLabel*>("membreNom")->text(), QStringLiteral("Membre"));
    EXPECT_EQ(sheet->findChild<QLabel*>("carteChip")->text(), QStringLiteral("Sans carte"));
    EXPECT_EQ(sheet->submitButton()->text(), QStringLiteral("Encaisser"));

    choose(sheet, "muscu");
    // Two months are set on muscu. Switching to yoga then resets the duration to 1 and replaces
    // the fee with yoga's 25 000.
    QTest::mouseClick(sheet->dureeField()->plusButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->quantite(), 2);
    choose(sheet, "yoga");
    EXPECT_EQ(box(sheet, "frais_inscription")->text(), QStringLiteral("25") + kNnbsp + QStringLiteral("000"));
    EXPECT_EQ(sheet->quantite(), 1);
    EXPECT_EQ(sheet->form()->value("duree").toLongLong(), 1);

    Membre awa;
    // The header trims and upper-cases the name, so "  Awa" and "Bah" show as "AWA BAH". The
    // member's own fee of 30 000 overrides the 40 000 default.
    awa.prenom = QStringLiteral("  Awa");
    awa.nom = QStringLiteral("Bah");
    awa.fraisInscription = 30000;
    // A 14-character card id is shortened to its first four and last four characters around an
    // ellipsis: 04112233445566 becomes 0411…5566.
    AbonnementFormSheet* forMember = open(std::nullopt, awa, QStringLiteral("04112233445566"));
    EXPECT_EQ(box(forMember, "frais_inscription")->text(), QStringLiteral("30") + kNnbsp + QStringLiteral("000"));
    EXPECT_EQ(forMember->findChild<QLabel*>("membreNom")->text(), QStringLiteral("AWA BAH"));
    EXPECT_EQ(forMember->findChild<QLabel*>("carteChip")->text(), QStringLiteral("Carte 0411…5566"));
}

TEST_F(FormSheet, WithoutAProgrammeThereIsNoBreakdown)
{
    AbonnementFormSheet* sheet = open();
    EXPECT_EQ(sheet->totalLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(sheet->footerLine()->text(), QStringLiteral("Choisissez une formule"));
    EXPECT_TRUE(summary(sheet).isEmpty());
    // One save flags the missing programme with its own message and the empty member fields with
    // the generic one.
    EXPECT_FALSE(sheet->form()->saveAndValidate());
    EXPECT_EQ(sheet->form()->field("programme")->errorText(), QStringLiteral("Choisissez un programme"));
    EXPECT_EQ(sheet->form()->field("prenom")->errorText(), QStringLiteral("Champ requis"));
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    EXPECT_EQ(submits, 1); // the button always hands the form over; the save validates
}

TEST_F(FormSheet, AFieldsMessageGoesOnceItIsFilled)
{
    AbonnementFormSheet* sheet = open();
    EXPECT_FALSE(sheet->form()->saveAndValidate());
    for (const char* name : { "prenom", "nom", "telephone", "adresse" })
        EXPECT_EQ(sheet->form()->field(name)->errorText(), QStringLiteral("Champ requis")) << name;
    QTest::keyClicks(box(sheet, "prenom"), "Fanta");
    // Typing clears that field's message at once, without another save, and leaves the other
    // fields' messages.
    EXPECT_TRUE(sheet->form()->field("prenom")->errorText().isEmpty());
    EXPECT_EQ(sheet->form()->field("nom")->errorText(), QStringLiteral("Champ requis")); // not filled yet
    choose(sheet, "muscu");
    EXPECT_TRUE(sheet->form()->field("programme")->errorText().isEmpty());
}

// A stored member text over its field's limit is shown as stored and holds the save until shortened.
TEST_F(FormSheet, MemberFieldsRefuseTextsOverTheirLimits)
{
    // Each case stores limit + 1 characters in one field, such as 101 sevens for prenom, and valid
    // values in the others, so only that field can fail.
    const struct {
        const char* name;
        int limit;
    } cases[] = { { "prenom", 100 }, { "nom", 100 }, { "telephone", 20 }, { "adresse", 200 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString stored(c.limit + 1, QLatin1Char('7'));
        Membre membre;
        membre.prenom = name == "prenom" ? stored : QStringLiteral("Awa");
        membre.nom = name == "nom" ? stored : QStringLiteral("Bah");
        membre.telephone = name == "telephone" ? stored : QStringLiteral("620000001");
        membre.adresse = name == "adresse" ? stored : QStringLiteral("Dixinn");
        AbonnementFormSheet* sheet = open(std::nullopt, membre);
        // A programme is chosen so the over-long field is the only reason the save fails.
        choose(sheet, "muscu");
        EXPECT_EQ(box(sheet, c.name)->text(), stored);
        EXPECT_FALSE(sheet->form()->saveAndValidate());
        EXPECT_EQ(sheet->form()->field(name)->errorText(),
            QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à %1.").arg(c.limit));
        // Deleting the last character brings the text to exactly the limit. That length is
        // accepted, and the error clears without another save.
        QTest::keyClick(box(sheet, c.name), Qt::Key_End);
        QTest::keyClick(box(sheet, c.name), Qt::Key_Backspace);
        EXPECT_TRUE(sheet->form()->field(name)->errorText().isEmpty());
        EXPECT_TRUE(sheet->form()->saveAndValidate());
    }
}

TEST_F(FormSheet, RenewalHasNoFeeAndStartsAtTheCurrentEnd)
{
    Abonnement a = renouvelable();
    AbonnementFormSheet* sheet = open(a, a.membre, QStringLiteral("04a21b9c"));
    // A renewal has no registration-fee field at all.
    EXPECT_EQ(box(sheet, "frais_inscription"), nullptr);
    EXPECT_EQ(sheet->submitButton()->text(), QStringLiteral("Renouveler"));
    EXPECT_EQ(sheet->form()->value("programme").toString(), QStringLiteral("muscu"));
    // One month of muscu counted from the current end of 15 April gives 15 May. The total is the
    // price alone, 150 000, with no fee line.
    EXPECT_EQ(line(sheet, "Fin actuelle"), QStringLiteral("15 avril 2026"));
    EXPECT_EQ(line(sheet, "Nouvelle date de fin"), QStringLiteral("15 mai 2026"));
    EXPECT_EQ(line(sheet, "Frais d’inscription"), QStringLiteral("<none>"));
    EXPECT_EQ(line(sheet, "Total à payer"), gnf("150 000"));
    EXPECT_EQ(sheet->footerLine()->text(), QStringLiteral("1 mois · jusqu’au 15 mai 2026"));

    // Ended already: no current end is named and the period starts now.
    a.endDate = docdb::Timestamp::fromDateTime(local(2026, 4, 1));
    // The same subscription with its end moved into the past.
    AbonnementFormSheet* ended = open(a, a.membre, QStringLiteral("04a21b9c"));
    EXPECT_EQ(line(ended, "Fin actuelle"), QStringLiteral("<none>"));
    // With the end already past, the period counts from the sheet's current instant, so the new
    // end is one month after it.
    EXPECT_EQ(line(ended, "Date de fin"), QStringLiteral("2 mai 2026"));
}

TEST_F(FormSheet, RenewalOfARemovedProgrammeKeepsItsId)
{
    Abonnement a = renouvelable();
    a.programme = programme("supprime", "Mensuel", 90000);
    AbonnementFormSheet* sheet = open(a, a.membre, QStringLiteral("04a21b9c"));
    auto* combo = sheet->form()->field("programme")->findChild<QComboBox*>();
    // The removed programme is not in kProgrammes, so the combo selects no row. The form value
    // still carries the stored id.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(sheet->form()->value("programme").toString(), QStringLiteral("supprime"));
}

TEST_F(FormSheet, EmptiedFeeShowsTheFeeTheSaveCharges)
{
    // An emptied fee box falls back to a fee. muscu, with no fee of its own, falls back to 40 000,
    // so the total is 150 000 + 40 000 = 190 000. yoga falls back to its 25 000, so the total is
    // 100 000 + 25 000 = 125 000.
    struct Case {
        const char* programme;
        QString fee;
        QString total;
    } cases[] = {
        { "muscu", gnf("40 000"), gnf("190 000") },
        { "yoga", gnf("25 000"), gnf("125 000") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programme);
        AbonnementFormSheet* sheet = open();
        choose(sheet, c.programme);
        type(box(sheet, "frais_inscription"), QString());
        EXPECT_TRUE(box(sheet, "frais_inscription")->text().isEmpty());
        EXPECT_EQ(line(sheet, "Frais d’inscription"), c.fee);
        EXPECT_EQ(sheet->totalLabel()->text(), c.total);
        // The fee billed for an entry of 0 equals the fee the summary shows, once that text is
        // parsed back with parseMontant.
        EXPECT_EQ(AbonnementFormSheet::fraisFacture(0, *sheet->programme()),
            SportTarifService::parseMontant(docdb::Value(c.fee)));
        // An empty fee box validates, because a fee is still charged.
        EXPECT_TRUE(sheet->form()->field("frais_inscription")->validate());
    }
    // Too large to be read: refused, never charged as the default fee.
    AbonnementFormSheet* sheet = open();
    choose(sheet, "muscu");
    // Twenty digits exceed the 19 digits a qint64 amount can hold.
    type(box(sheet, "frais_inscription"), QStringLiteral("99999999999999999999"));
    EXPECT_FALSE(sheet->form()->field("frais_inscription")->validate());
    EXPECT_EQ(
        sheet->form()->field("frais_inscription")->errorText(), QStringLiteral("Indiquez les frais d’inscription"));
}

TEST_F(FormSheet, DiscountKindsAndThePercentageCap)
{
    AbonnementFormSheet* sheet = open();
    choose(sheet, "muscu");
    EXPECT_EQ(box(sheet, "remise_valeur"), nullptr); // hidden for "Aucune"
    EXPECT_EQ(
        sheet->findChild<QLabel*>("remiseAide")->text(), QStringLiteral("Aucune remise. Le total suit la durée."));

    pickSegment(sheet, "fixe");
    // An empty amount box is no discount; an amount beyond any number is refused.
    FormField* remise = sheet->form()->field("remise_valeur");
    EXPECT_TRUE(remise->validate());
    type(box(sheet, "remise_valeur"), QStringLiteral("99999999999999999999"));
    EXPECT_FALSE(remise->validate());
    EXPECT_EQ(remise->errorText(), QStringLiteral("Montant invalide"));
    type(box(sheet, "remise_valeur"), QStringLiteral("5000"));
    // The label carries the amount itself, so the line is found by its full text, "Remise −5 000
    // GNF".
    EXPECT_EQ(line(sheet, QStringLiteral("Remise −") + gnf("5 000")), QStringLiteral("−") + gnf("5 000"));
    EXPECT_EQ(sheet->findChild<QLabel*>("remiseAide")->text(),
        QStringLiteral("Appliquée sur l’abonnement, avant les frais d’inscription."));

    pickSegment(sheet, "pourcentage");
    // Switching kind empties the amount, so 5000 is not reread as 5000 %. The total goes back to
    // 150 000 + 40 000.
    EXPECT_TRUE(box(sheet, "remise_valeur")->text().isEmpty());
    EXPECT_EQ(sheet->calcul()->remiseMontant(), 0);
    EXPECT_EQ(sheet->totalLabel()->text(), gnf("190 000"));

    type(box(sheet, "remise_valeur"), QStringLiteral("150"));
    // 150 is clamped to the 100 % cap as it is typed. The discount then takes the whole 150 000
    // subscription and leaves only the fee.
    EXPECT_EQ(box(sheet, "remise_valeur")->text(), QStringLiteral("100"));
    EXPECT_EQ(line(sheet, QStringLiteral("Remise −100 %")), QStringLiteral("−") + gnf("150 000"));
    EXPECT_EQ(sheet->form()->value("remise_type").toString(), QStringLiteral("pourcentage"));

    // The segments always keep one kind.
    auto* row = static_cast<ChoiceField*>(sheet->form()->field("remise_type"))->row();
    // Clicking the segment that is already selected keeps it selected, unlike the payment chips
    // below.
    QTest::mouseClick(row->button(QStringLiteral("pourcentage")), Qt::LeftButton);
    EXPECT_EQ(row->selected().toString(), QStringLiteral("pourcentage"));
}

TEST_F(FormSheet, DeselectedPaymentChipLeavesNoMethod)
{
    AbonnementFormSheet* sheet = open();
    auto* chips = static_cast<ChoiceField*>(sheet->form()->field("moyenPaiement"));
    // Cash starts selected. The "Carte bancaire" chip is found by its value but labelled "Carte".
    EXPECT_EQ(chips->value().toString(), QStringLiteral("Cash"));
    EXPECT_EQ(chips->row()->button(QStringLiteral("Carte bancaire"))->text(), QStringLiteral("Carte"));
    QTest::mouseClick(chips->row()->button(QStringLiteral("Cash")), Qt::LeftButton);
    // Clicking the selected chip clears it and leaves a null value, which the save then refuses.
    EXPECT_TRUE(chips->value().isNull());
    sheet->form()->saveAndValidate();
    EXPECT_EQ(chips->errorText(), QStringLiteral("Choisissez un moyen de paiement"));
    QTest::mouseClick(chips->row()->button(QStringLiteral("MoMo")), Qt::LeftButton);
    EXPECT_EQ(chips->value().toString(), QStringLiteral("MoMo"));
}

TEST_F(FormSheet, DurationControlFollowsThePeriodType)
{
    // Quick picks and maximum for each period type. A month allows up to 12, a week up to 52 and a
    // day up to 30, and the label names the unit.
    struct Case {
        const char* programme;
        QList<int> picks;
        int maximum;
        QString unit;
    } cases[] = {
        { "muscu", { 1, 3, 6, 12 }, 12, "mois" },
        { "hebdo", { 1, 4, 8, 12 }, 52, "semaines" },
        { "jour", { 1, 7, 15, 30 }, 30, "jours" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programme);
        AbonnementFormSheet* sheet = open();
        choose(sheet, c.programme);
        AbonnementDureeField* duree = sheet->dureeField();
        QList<int> picks;
        for (const Choice& choice : duree->picks()->choices())
            picks << choice.value.toInt();
        EXPECT_EQ(picks, c.picks);
        // At the minimum of 1, the minus button starts disabled.
        EXPECT_FALSE(duree->minusButton()->isEnabled());
        QTest::mouseClick(duree->picks()->button(c.picks.last()), Qt::LeftButton);
        EXPECT_EQ(sheet->quantite(), c.picks.last());
        // Sixty clicks are more than any gap between the last pick and the maximum (at most 52 −
        // 12 = 40), so the count must stop at the cap.
        for (int i = 0; i < 60; ++i)
            QTest::mouseClick(duree->plusButton(), Qt::LeftButton);
        EXPECT_EQ(sheet->quantite(), c.maximum);
        EXPECT_FALSE(duree->plusButton()->isEnabled());
        EXPECT_TRUE(duree->minusButton()->isEnabled());
        EXPECT_EQ(duree->findChild<QLabel*>("dureeQuantite")->text(), QString::number(c.maximum) + ' ' + c.unit);
    }
}

} // namespace
