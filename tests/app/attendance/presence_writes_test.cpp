/*
 * Exercises the presence page's write paths: adding a member through the picker dialog, marking
 * and cancelling a departure, and deleting a row. Each test then reads the store and the recorded
 * notices back to check the outcome. The fixture seeds Awa Bah, whose only subscription ended on
 * 14 November, and Ibrahima Sow, whose subscription runs from 1 December to 1 January. It then
 * opens the page at 10:00 on Monday 14 December. The helpers settle the side until a dialog shows
 * up, so a test goes click, wait, answer, then query the store.
 */
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>

#include "attendance_fixture.h"
#include "models/model_support.h"
#include "screens/sport/membre_picker_dialog.h"
#include "utils/form_builder.h"
#include "widgets/loading_indicator.h"
#include "widgets/pickers.h"
#include "widgets/sport/sport_sidebar.h"

namespace {

using namespace attendancetest;
using testsupport::membreCopie;
using testsupport::presenceDocument;

// The day the page opens on; the deletion prompt's "Lundi 14 décembre 2026" depends on it.
const QDate kLundi(2026, 12, 14);

// search_terme is built by the same model helper from the three fields, so picker searches such as
// "ibr" can find these documents.
docdb::Map membreDocument(const QString& prenom, const QString& nom, const QString& telephone)
{
    return { { "prenom", prenom }, { "nom", nom }, { "telephone", telephone },
        { "search_terme", modelsupport::memberSearchTerms(prenom, nom, telephone) } };
}

// Monday 14 December 2026, 10:00 in Paris; Awa Bah's only subscription ended a month ago,
// Ibrahima Sow's runs until January.
class PresenceWritesTest : public ::testing::Test {
protected:
    // This moment is the page's "now": arrivals and departures written for today are expected at
    // exactly 10:00.
    AttendanceSide side { local(2026, 12, 14, 10) };
    PresencePage* page = nullptr;

    void SetUp() override
    {
        side.services.put("membres", "m1", membreDocument("Awa", "Bah", "620123456"));
        side.services.put("membres", "m2", membreDocument("Ibrahima", "Sow", "621000111"));
        // 14 October to 14 November ends a month before the page's day, so adding Awa always
        // raises the no-subscription question.
        side.services.put("abonnements", "a1",
            testsupport::abonnementDocument(membreCopie("m1", "Awa", "Bah"), local(2026, 10, 14), local(2026, 11, 14)));
        // 1 December to 1 January covers 14 December, so Ibrahima is added with no question.
        side.services.put("abonnements", "a2",
            testsupport::abonnementDocument(
                membreCopie("m2", "Ibrahima", "Sow"), local(2026, 12, 1), local(2027, 1, 1)));
        // Opened only after the members and subscriptions exist.
        page = side.openPage();
    }

    MembrePickerDialog* waitPicker()
    {
        // Returned whatever settleUntil's result, so it may be null or still searching on a
        // timeout; callers assert before use.
        MembrePickerDialog* picker = nullptr;
        side.settleUntil([&] {
            picker = side.window.window->findChild<MembrePickerDialog*>();
            return picker && picker->isVisible() && !picker->searching();
        });
        return picker;
    }
    void choose(MembrePickerDialog* picker, const QString& nom)
    {
        // Matches by prefix because each row reads name then phone, e.g. "IBRAHIMA
        // SOW\n621000111"; clicking the item's centre in the viewport goes through the list's own
        // click handling.
        for (int i = 0; i < picker->results()->count(); ++i) {
            QListWidgetItem* item = picker->results()->item(i);
            if (item->text().startsWith(nom)) {
                QTest::mouseClick(picker->results()->viewport(), Qt::LeftButton, {},
                    picker->results()->visualItemRect(item).center());
                return;
            }
        }
        ADD_FAILURE() << "no row for " << nom.toStdString();
    }
    QDialog* waitConfirm()
    {
        // MessageBox::current() is the one confirmation box open, if any; the result is null when
        // none became visible.
        side.settleUntil([] { return MessageBox::current() && MessageBox::current()->isVisible(); });
        return MessageBox::current();
    }
    static QString textOf(QDialog* dialog, const char* name) { return dialog->findChild<QLabel*>(name)->text(); }
    void answer(QDialog* dialog, bool oui)
    {
        // The settle lets the page act on the answer before the test looks at the store.
        dialog->findChild<QPushButton*>(oui ? "confirmButton" : "cancelButton")->click();
        side.settle();
    }
    // Works for any dialog type the page opens as a child of the window; here TimePickerDialog for
    // arrival and departure times.
    template<class Picker> Picker* waitTimePicker()
    {
        Picker* picker = nullptr;
        side.settleUntil([&] {
            picker = side.window.window->findChild<Picker*>();
            return picker && picker->isVisible();
        });
        return picker;
    }
    // Only opens the picker and chooses; whatever follows (confirmation, time picker or direct
    // write) is left to the caller.
    void addFor(const QString& nom)
    {
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        MembrePickerDialog* picker = waitPicker();
        ASSERT_NE(picker, nullptr);
        choose(picker, nom);
    }
    // Reads the store directly by membre.id, independently of what the page lists.
    docdb::QuerySnapshot presencesOf(const QString& membreId)
    {
        return testsupport::waitFor(
            side.services.db->collection("presences").where("membre.id", docdb::Operator::Equal, membreId).get());
    }
};

TEST_F(PresenceWritesTest, MemberWithoutValidSubscriptionIsAddedOnlyAfterYes)
{
    addFor("AWA BAH");
    QDialog* confirm = waitConfirm();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(textOf(confirm, "confirmTitle"), "Aucun abonnement actif");
    EXPECT_EQ(
        textOf(confirm, "confirmContent"), "AWA BAH n'a pas d'abonnement valide. Enregistrer quand même la présence ?");
    EXPECT_FALSE(LoadingIndicator::isShown());
    // Answering no must leave no presence and raise no notice at all.
    answer(confirm, false);
    EXPECT_TRUE(presencesOf("m1").empty());
    EXPECT_TRUE(side.notices.records().isEmpty());

    // Same flow again, answered yes this time.
    addFor("AWA BAH");
    confirm = waitConfirm();
    ASSERT_NE(confirm, nullptr);
    answer(confirm, true);
    ASSERT_TRUE(side.settleUntil([&] { return !side.notices.records().isEmpty(); }));
    EXPECT_EQ(side.notices.records()[0].title, "Présence enregistrée");
    EXPECT_EQ(side.notices.records()[0].message, "AWA BAH a été pointé(e).");
    EXPECT_FALSE(LoadingIndicator::isShown());
    const docdb::QuerySnapshot stored = presencesOf("m1");
    ASSERT_EQ(stored.size(), 1u);
    const docdb::Map doc = stored.docs()[0].data();
    // A presence added through the page is flagged as manual.
    EXPECT_TRUE(doc.value("manuel").toBool());
    EXPECT_EQ(doc.value("entreprise_id").toText(), "e1");
    // Today: no time picker, the arrival is now.
    EXPECT_EQ(modelsupport::toLocal(doc.value("heureArrivee").toTimestamp()), local(2026, 12, 14, 10));
    EXPECT_EQ(modelsupport::toLocal(doc.value("date").toTimestamp()), local(2026, 12, 14));
    EXPECT_TRUE(side.waitRows(page, 1)); // the live list shows it
}

TEST_F(PresenceWritesTest, MemberAlreadyPresentIsNotAddedTwice)
{
    // Ibrahima is already present at 08:00 today.
    side.putPresence("p1", presenceDocument(membreCopie("m2", "Ibrahima", "Sow"), kLundi, local(2026, 12, 14, 8)));
    addFor("IBRAHIMA SOW"); // a valid subscription: no question
    ASSERT_TRUE(side.settleUntil([&] { return !side.notices.records().isEmpty(); }));
    // The duplicate is reported as an error notice with no confirmation box, and the existing
    // presence stays the only one.
    EXPECT_EQ(MessageBox::current(), nullptr);
    EXPECT_EQ(side.notices.records()[0].kind, NoticeKind::error);
    EXPECT_EQ(side.notices.records()[0].title, "Déjà pointé");
    EXPECT_EQ(side.notices.records()[0].message, "IBRAHIMA SOW est déjà présent(e) sur la liste de ce jour.");
    EXPECT_EQ(presencesOf("m2").size(), 1u);
    EXPECT_FALSE(LoadingIndicator::isShown());
}

TEST_F(PresenceWritesTest, EarlierDayAsksTheArrivalTime)
{
    // Moves the page to Sunday 13 December, a past day, so the arrival time must be chosen; the
    // picker offers 08:00.
    QTest::mouseClick(page->previousButton(), Qt::LeftButton);
    addFor("IBRAHIMA SOW");
    auto* time = waitTimePicker<TimePickerDialog>();
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->findChild<QLabel*>("timePickerHelp")->text(), "Heure d'arrivée");
    EXPECT_EQ(time->time(), QTime(8, 0));
    time->timeEdit()->setTime(QTime(7, 30));
    time->buttons()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(side.settleUntil([&] { return !side.notices.records().isEmpty(); }));
    EXPECT_EQ(side.notices.records()[0].title, "Présence enregistrée");
    const docdb::QuerySnapshot stored = presencesOf("m2");
    ASSERT_EQ(stored.size(), 1u);
    // The chosen 07:30 is combined with the page's day, giving 13 December at 07:30:00, and the
    // presence date is that day at midnight.
    EXPECT_EQ(modelsupport::toLocal(stored.docs()[0].data().value("heureArrivee").toTimestamp()),
        local(2026, 12, 13, 7, 30, 0));
    EXPECT_EQ(modelsupport::toLocal(stored.docs()[0].data().value("date").toTimestamp()), local(2026, 12, 13));

    // A cancelled time picker writes nothing.
    side.notices.clear();
    addFor("IBRAHIMA SOW");
    time = waitTimePicker<TimePickerDialog>();
    ASSERT_NE(time, nullptr);
    time->buttons()->button(QDialogButtonBox::Cancel)->click();
    side.settle();
    EXPECT_EQ(presencesOf("m2").size(), 1u);
    EXPECT_TRUE(side.notices.records().isEmpty());
}

TEST_F(PresenceWritesTest, ArrivalStopsWhenThePageLeftTheScreenMeanwhile)
{
    // Opened by hand so the page can be hidden while the picker is still showing.
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    MembrePickerDialog* picker = waitPicker();
    ASSERT_NE(picker, nullptr);
    page->hide(); // the hub shows another section
    choose(picker, "IBRAHIMA SOW");
    // Two rounds give any queued work from the choice time to run before the store is checked.
    side.settle();
    side.settle();
    EXPECT_TRUE(presencesOf("m2").empty());
    EXPECT_FALSE(LoadingIndicator::isShown());
}

// "Déconnexion" clicked while the arrival waits (the loading indicator lets clicks through)
// drops the page with the navigator's stack: what the arrival does next must not need it.
TEST_F(PresenceWritesTest, LoggingOutWhileTheArrivalWaitsLeavesThePageAlone)
{
    // disabling counts the add button's switches to disabled: the first comes with the
    // subscription check, the second with the write.
    struct Case {
        const char* moment;
        int disabling; // the add button's disabling that the click follows
        bool written;
    };
    const Case cases[] = {
        { "during the subscription check", 1, false },
        { "during the write", 2, true },
    };
    // Logs out from inside the add button's disable event on the chosen switch; returning false
    // lets the event reach the button as usual.
    struct LogoutOnDisabling : QObject {
        int left = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled() && left > 0
                && --left == 0)
                SportSidebar::deconnexion();
            return false;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        // The previous case's logout destroyed the page, so a fresh one is opened.
        if (!page)
            page = side.openPage();
        side.notices.clear();
        // Becomes null once logout destroys the page, which is what the wait below detects.
        QPointer<PresencePage> guard(page);
        LogoutOnDisabling logout;
        logout.left = c.disabling;
        page->addButton()->installEventFilter(&logout);
        addFor("IBRAHIMA SOW"); // a valid subscription: no question before the write
        ASSERT_TRUE(side.settleUntil([&] { return !guard; }));
        // Cleared so the next case does not reuse the destroyed page.
        page = nullptr;
        if (c.written) {
            ASSERT_TRUE(side.settleUntil([&] { return !side.notices.records().isEmpty(); }));
        }
        side.settle();
        // A logout during the check stops the arrival before any write; one during the write still
        // lets it finish and post its notice.
        EXPECT_EQ(presencesOf("m2").size(), c.written ? 1u : 0u);
        if (c.written) {
            ASSERT_EQ(side.notices.records().size(), 1);
            EXPECT_EQ(side.notices.records()[0].title, "Présence enregistrée");
        } else {
            EXPECT_TRUE(side.notices.records().isEmpty());
        }
        EXPECT_FALSE(LoadingIndicator::isShown());
    }
}

TEST_F(PresenceWritesTest, PickerSearchesOnce350MsAfterTheLastKey)
{
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    MembrePickerDialog* picker = waitPicker();
    ASSERT_NE(picker, nullptr);
    // Before any key the picker lists both seeded members sorted by nom, so Bah comes first.
    EXPECT_EQ(picker->resultats().size(), 2); // the empty text lists everybody, by nom
    EXPECT_EQ(picker->resultats()[0].nom, "Bah");

    // Each key lands 100 ms after the previous one and restarts the wait, so no search starts and
    // the list keeps both members.
    for (const char* text : { "i", "ib", "ibr" }) {
        picker->searchField()->setText(text);
        side.advance(100ms);
        EXPECT_FALSE(picker->searching());
        EXPECT_EQ(picker->resultats().size(), 2);
    }
    // 100 + 249 = 349 ms since "ibr": still no search; the next millisecond reaches 350.
    side.advance(249ms);
    EXPECT_FALSE(picker->searching());
    side.advance(1ms);
    // Started at 350 ms: still running, or already answered by the store's reader.
    EXPECT_TRUE(picker->searching() || picker->resultats().size() == 1);
    ASSERT_TRUE(side.settleUntil([&] { return !picker->searching(); }));
    ASSERT_EQ(picker->resultats().size(), 1);
    EXPECT_EQ(picker->resultats()[0].id, "m2");
    EXPECT_EQ(picker->results()->item(0)->text(), "IBRAHIMA SOW\n621000111");

    // Padded text that matches no member ends on the nothing-found state.
    picker->searchField()->setText("  zzz ");
    side.advance(350ms);
    ASSERT_TRUE(side.settleUntil([&] { return !picker->searching(); }));
    EXPECT_TRUE(picker->showsNothingFound());

    // Closing cancels the pending timer.
    picker->searchField()->setText("awa");
    // Counted before the cancel click, so exactly one pending timer (this debounce) must
    // disappear.
    const std::size_t pending = side.clock.pendingTimers();
    picker->findChild<QPushButton*>("membrePickerCancel")->click();
    EXPECT_EQ(side.clock.pendingTimers(), pending - 1);
    side.settle();
    // Closing the picker without a choice raises no notice.
    EXPECT_TRUE(side.notices.records().isEmpty());
}

TEST_F(PresenceWritesTest, PickerShowsAtMostThirtyMembers)
{
    // The two-digit padding makes the noms sort in numeric order, Nom00 through Nom34, for 37
    // members in all.
    for (int i = 0; i < 35; ++i)
        side.services.put("membres", QStringLiteral("x%1").arg(i, 2, 10, QLatin1Char('0')),
            membreDocument("Membre", QStringLiteral("Nom%1").arg(i, 2, 10, QLatin1Char('0')), "622000000"));
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    MembrePickerDialog* picker = waitPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->resultats().size(), 30);
    // Sorted by nom: "Bah" sorts before "Membre"'s noms, which start at Nom00.
    EXPECT_EQ(picker->resultats()[0].nom, "Bah");
    EXPECT_EQ(picker->resultats()[1].nom, "Nom00");

    // Matches the 35 "Membre" entries; the list still stops at 30.
    picker->searchField()->setText("membre");
    side.advance(350ms);
    ASSERT_TRUE(side.settleUntil([&] { return !picker->searching(); }));
    EXPECT_EQ(picker->resultats().size(), 30);
    picker->reject();
    side.settle();
}

class DepartureTest : public PresenceWritesTest {
protected:
    // Stores a presence for Ibrahima and builds the model from the same document, so the page's
    // methods receive what the store holds.
    Presence presenceAt(const QString& id, const QDate& day, const QDateTime& arrivee)
    {
        const docdb::Map doc = presenceDocument(membreCopie("m2", "Ibrahima", "Sow"), day, arrivee);
        side.putPresence(id, doc);
        return Presence::fromJson(id, doc);
    }
    std::optional<QDateTime> departOf(const QString& id)
    {
        const docdb::Map doc = modeltest::getMap(side.services.db, "presences", id);
        const docdb::Value* depart = doc.find("heureDepart");
        // A missing field and a null field both mean no departure.
        if (!depart || depart->isNull())
            return std::nullopt;
        return modelsupport::toLocal(depart->toTimestamp());
    }
    // Marks the departure on the earlier day at the chosen time.
    void departAt(const Presence& presence, const QTime& heure)
    {
        page->marquerDepart(presence);
        auto* time = waitTimePicker<TimePickerDialog>();
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->findChild<QLabel*>("timePickerHelp")->text(), "Heure de départ");
        // On a past day the departure picker offers 20:00.
        EXPECT_EQ(time->time(), QTime(20, 0));
        time->timeEdit()->setTime(heure);
        time->buttons()->button(QDialogButtonBox::Ok)->click();
        side.settle();
        side.settle();
    }
};

TEST_F(DepartureTest, TodayIsNowAndCancellationIsImmediate)
{
    const Presence p = presenceAt("p1", kLundi, local(2026, 12, 14, 8));
    // Today needs no time picker: the departure is written as the side's 10:00.
    page->marquerDepart(p);
    ASSERT_TRUE(side.settleUntil([&] { return departOf("p1").has_value(); }));
    EXPECT_EQ(*departOf("p1"), local(2026, 12, 14, 10));
    EXPECT_EQ(side.window.window->findChild<TimePickerDialog*>(), nullptr);

    // Cancelling a departure clears it at once, with no confirmation and no notice.
    page->annulerDepart(p);
    ASSERT_TRUE(side.settleUntil([&] { return !departOf("p1").has_value(); }));
    EXPECT_EQ(MessageBox::current(), nullptr);
    EXPECT_TRUE(side.notices.records().isEmpty());
}

TEST_F(DepartureTest, EarlierDayRefusesATimeBeforeTheArrival)
{
    QTest::mouseClick(page->previousButton(), Qt::LeftButton);
    const QDate dimanche = kLundi.addDays(-1);
    const Presence manuelle = presenceAt("p1", dimanche, local(2026, 12, 13, 7, 30));
    // One minute before the 07:30 arrival: refused with a notice and nothing written.
    departAt(manuelle, QTime(7, 29));
    ASSERT_EQ(side.notices.records().size(), 1);
    EXPECT_EQ(side.notices.records()[0].title, "Heure invalide");
    EXPECT_EQ(side.notices.records()[0].message, "L'heure de départ doit être après l'heure d'arrivée.");
    EXPECT_FALSE(departOf("p1").has_value());

    departAt(manuelle, QTime(7, 30)); // the same minute is accepted
    ASSERT_TRUE(side.settleUntil([&] { return departOf("p1").has_value(); }));
    EXPECT_EQ(*departOf("p1"), local(2026, 12, 13, 7, 30));

    // A card arrival carries seconds: 07:30 is before 07:30:20.
    side.notices.clear();
    const Presence carte = presenceAt("p2", dimanche, local(2026, 12, 13, 7, 30, 20));
    departAt(carte, QTime(7, 30));
    ASSERT_EQ(side.notices.records().size(), 1);
    EXPECT_EQ(side.notices.records()[0].title, "Heure invalide");
    EXPECT_FALSE(departOf("p2").has_value());
}

TEST_F(DepartureTest, DeletionAsksFirst)
{
    const Presence p = presenceAt("p1", kLundi, local(2026, 12, 14, 8));
    // A no keeps the row; the second call, answered yes, removes it without posting a notice.
    page->supprimer(p);
    QDialog* confirm = waitConfirm();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(textOf(confirm, "confirmTitle"), "Supprimer la présence");
    EXPECT_EQ(textOf(confirm, "confirmContent"), "Retirer IBRAHIMA SOW de la liste du Lundi 14 décembre 2026 ?");
    answer(confirm, false);
    EXPECT_EQ(side.presences().size(), 1u);

    page->supprimer(p);
    confirm = waitConfirm();
    ASSERT_NE(confirm, nullptr);
    answer(confirm, true);
    ASSERT_TRUE(side.settleUntil([&] { return side.presences().empty(); }));
    EXPECT_TRUE(side.notices.records().isEmpty());
}

} // namespace
