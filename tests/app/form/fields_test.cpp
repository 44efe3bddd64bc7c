/*
 * Exercises the fields built by `MakeForm` and the `Form` that holds them. It covers money fields
 * that group digits and read back as a `qint64`, validators with their French and English
 * messages, maximum lengths, and when error messages appear and go. It also covers the phone field
 * with its country picker, and the date-range, time, combo-box and switch fields. Fields are
 * mostly added to a form's body, so that `saveAndValidate()` runs every field's validator and sets
 * each `errorText()`. Tests whose fields open dialogs put them in a `TestWindow`. Every switch to
 * English is followed by `setAppliedLocale(QString())`, so later checks read the French texts
 * again.
 */
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <gtest/gtest.h>
#include <limits>

#include "app/users/users_fixture.h"
#include "localization.h"
#include "support/test_window.h"
#include "utils/form_builder.h"
#include "utils/hex_color.h"
#include "widgets/choice_chips.h"
#include "widgets/pickers.h"

namespace {

// Pickers open as their own top-level windows, so they are found among the visible top-level
// widgets; the first of type T wins, and null is returned when none is visible.
template<class T> T* topLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

TEST(MoneyField, GroupsWhileTypingAndGivesAWholeNumber)
{
    // Typed non-digits are dropped ("25a0" gives 250), and so is a typed minus ("-25" gives 25).
    // An empty field reads as 0 rather than as a null value.
    const struct {
        const char* typed;
        const char* shown; // French grouping, whatever the separator character
        qint64 value;
    } cases[] = {
        { "1500000", "1 500 000", 1500000 },
        { "", "", 0 },
        { "25a0", "250", 250 },
        { "999", "999", 999 },
        { "-25", "25", 25 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        FormTextField::Options options;
        options.money = true;
        auto field = std::unique_ptr<FormTextField>(MakeForm::textField("Montant", "montant", options));
        QTest::keyClicks(field->lineEdit(), QString::fromUtf8(c.typed));
        QString shown = field->lineEdit()->text();
        // The group separator may come out as a narrow or an ordinary no-break space depending on
        // locale data; both are turned into a plain space before comparing.
        shown.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_EQ(field->value(), QVariant(c.value));
    }

    FormTextField::Options initial;
    initial.money = true;
    // A stored initial value is shown grouped, yet `value()` still returns the whole number.
    initial.initialValue = QStringLiteral("1500000");
    FormTextField grouped("Montant", "montant", initial);
    EXPECT_EQ(grouped.value(), QVariant(qint64(1500000)));
    EXPECT_NE(grouped.lineEdit()->text(), QStringLiteral("1500000"));
    initial.initialValue = QStringLiteral("15,5");
    // A stored value with a decimal comma is not rounded: building the field throws
    // `FormatException`.
    EXPECT_THROW(FormTextField("Montant", "montant", initial), FormatException);
}

TEST(MoneyField, AStoredNegativeAmountShowsItsMinusAndReadsBackAsStored)
{
    // A minus is kept only when it comes with the stored value. In "the minus erased, then typed
    // again", Delete at Home removes it and the typed "-" is then dropped, leaving 5000. Erasing
    // the only digit of "-5" leaves an empty field worth 0, and the lowest `qint64` reads back
    // exactly.
    const struct {
        const char* what;
        const char* initial;
        std::function<void(QLineEdit*)> edit;
        const char* shown;
        qint64 value;
    } cases[] = {
        { "unchanged", "-5000", [](QLineEdit*) {}, "-5 000", -5000 },
        { "a digit typed at the end", "-5000",
            [](QLineEdit* e) {
                QTest::keyClick(e, Qt::Key_End);
                QTest::keyClicks(e, "0");
            },
            "-50 000", -50000 },
        { "a digit typed after the minus", "-5000",
            [](QLineEdit* e) {
                // Position 1 is just after the stored minus, so the digit goes in front of the 5.
                e->setCursorPosition(1);
                QTest::keyClicks(e, "1");
            },
            "-15 000", -15000 },
        { "the minus erased, then typed again", "-5000",
            [](QLineEdit* e) {
                QTest::keyClick(e, Qt::Key_Home);
                QTest::keyClick(e, Qt::Key_Delete);
                QTest::keyClick(e, Qt::Key_Home);
                QTest::keyClicks(e, "-");
            },
            "5 000", 5000 },
        { "every digit erased", "-5",
            [](QLineEdit* e) {
                QTest::keyClick(e, Qt::Key_End);
                QTest::keyClick(e, Qt::Key_Backspace);
            },
            "", 0 },
        { "the lowest amount", "-9223372036854775808", [](QLineEdit*) {}, "-9 223 372 036 854 775 808",
            std::numeric_limits<qint64>::min() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FormTextField::Options options;
        options.money = true;
        options.initialValue = QString::fromUtf8(c.initial);
        FormTextField field("Montant", "montant", options);
        c.edit(field.lineEdit());
        QString shown = field.lineEdit()->text();
        shown.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_EQ(field.value(), QVariant(c.value));
    }
}

TEST(MoneyField, AnAmountBeyond64BitsIsRefusedAsInvalid)
{
    const QString tooLarge = QStringLiteral("9223372036854775808"); // one more than the highest
    // An amount beyond `qint64` fails with "Montant invalide" whatever check the field has, unless
    // that check gives its own text for a null value. The "own text" case shows that the too-large
    // amount reaches the check as null.
    const struct {
        const char* what;
        Validator validator;
        QString typed;
        std::optional<QString> message;
    } cases[] = {
        { "no check of its own", {}, tooLarge, QStringLiteral("Montant invalide") },
        { "required", Validators::required(), tooLarge, QStringLiteral("Montant invalide") },
        { "a check that passes it", [](const QVariant&) { return std::optional<QString>(); },
            QStringLiteral("99999999999999999999"), QStringLiteral("Montant invalide") },
        { "a check with its own text for it",
            [](const QVariant& v) {
                return v.isNull() ? std::optional<QString>(QStringLiteral("Indiquez les frais")) : std::nullopt;
            },
            tooLarge, QStringLiteral("Indiquez les frais") },
        { "required, nothing typed", Validators::required(), QString(),
            QStringLiteral("Ce champ ne peut pas être vide.") },
        { "the highest amount", Validators::required(), QStringLiteral("9223372036854775807"), std::nullopt },
    };
    userstest::AppServices services;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Form form;
        FormTextField::Options options;
        options.money = true;
        options.validator = c.validator;
        auto* field = MakeForm::textField("Montant", "montant", options);
        form.body()->addWidget(field);
        QTest::keyClicks(field->lineEdit(), c.typed);
        // Saving succeeds exactly when no message is expected, and the field then shows no error.
        EXPECT_EQ(form.saveAndValidate(), !c.message);
        EXPECT_EQ(field->errorText(), c.message.value_or(QString()));
    }
}

TEST(FormValidators, StandardMessagesFollowTheInterfaceLanguage)
{
    userstest::AppServices services;
    Form form;
    FormTextField::Options required;
    required.validator = Validators::required();
    auto* name = MakeForm::textField("Nom", "nom", required);
    FormTextField::Options own;
    own.validator = Validators::required(QStringLiteral("Champ requis"));
    auto* code = MakeForm::textField("Code", "code", own);
    FormTextField::Options min;
    // The checks are combined in order: "abc" passes required but, with 3 characters, fails the
    // minimum of 6.
    min.validator = Validators::compose({ Validators::required(), Validators::minLength(6) });
    auto* password = MakeForm::textField("Mot de passe", "password", min);
    form.body()->addWidget(name);
    form.body()->addWidget(code);
    form.body()->addWidget(password);

    password->lineEdit()->setText(QStringLiteral("abc"));
    EXPECT_FALSE(form.saveAndValidate());
    EXPECT_EQ(name->errorText(), QStringLiteral("Ce champ ne peut pas être vide."));
    EXPECT_EQ(code->errorText(), QStringLiteral("Champ requis"));
    EXPECT_EQ(password->errorText(), QStringLiteral("La valeur doit avoir une longueur supérieure ou égale à 6."));

    // After the locale switch, the next save shows the standard message in English.
    localization::setAppliedLocale(QStringLiteral("en_US"));
    EXPECT_FALSE(form.saveAndValidate());
    EXPECT_EQ(name->errorText(), QStringLiteral("This field cannot be empty."));
    localization::setAppliedLocale(QString());

    name->lineEdit()->setText("Awa");
    code->lineEdit()->setText("1");
    password->lineEdit()->setText("abcdef");
    EXPECT_TRUE(form.saveAndValidate());
    EXPECT_TRUE(password->errorText().isEmpty());
    // Form values are keyed by field name, here "nom".
    EXPECT_EQ(form.values().value("nom"), QVariant(QStringLiteral("Awa")));
}

// QLineEdit's own limit is left alone: it would cut a paste or a stored text without a word.
TEST(TextField, ATextOverItsMaximumLengthIsRefusedUntilShortened)
{
    // 32767 is `QLineEdit`'s default maximum length, so the whole paste fits into the line edit.
    const QString pasted(32767, QLatin1Char('a'));
    // A limit of 0 means no limit, and spaces count toward the length: " ab " is 4 characters
    // against a limit of 3.
    const struct {
        const char* what;
        int maxLength;
        QString stored;
        QString pasted;
        Validator validator;
        std::optional<QString> message;
    } cases[] = {
        { "at the limit", 5, {}, QStringLiteral("abcde"), {}, std::nullopt },
        { "one over", 5, {}, QStringLiteral("abcdef"), {},
            QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 5.") },
        { "a pasted name", 100, {}, pasted, Validators::required(),
            QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 100.") },
        { "stored over the limit", 5, QStringLiteral("abcdefgh"), {}, {},
            QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 5.") },
        { "spaces count", 3, QStringLiteral(" ab "), {}, {},
            QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 3.") },
        { "empty and required", 5, {}, {}, Validators::required(), QStringLiteral("Ce champ ne peut pas être vide.") },
        { "no limit", 0, {}, pasted, Validators::required(), std::nullopt },
    };
    userstest::AppServices services;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Form form;
        FormTextField::Options options;
        options.initialValue = c.stored;
        options.validator = c.validator;
        options.maxLength = c.maxLength;
        auto* field = MakeForm::textField("Nom", "nom", options);
        form.body()->addWidget(field);
        QGuiApplication::clipboard()->setText(c.pasted);
        field->lineEdit()->paste();
        // In every case either the stored or the pasted text is empty, so their concatenation is
        // the text expected in the field.
        const QString shown = c.stored + c.pasted;
        EXPECT_EQ(field->lineEdit()->text(), shown); // whole, as pasted or stored
        EXPECT_EQ(form.saveAndValidate(), !c.message);
        EXPECT_EQ(field->errorText(), c.message.value_or(QString()));
        EXPECT_EQ(form.value("nom"), QVariant(shown));
    }

    // Shortened to the limit, the stored text passes; the English interface has its own text.
    Form form;
    FormTextField::Options options;
    options.initialValue = QStringLiteral("abcdefgh");
    options.maxLength = 5;
    auto* field = MakeForm::textField("Nom", "nom", options);
    form.body()->addWidget(field);
    localization::setAppliedLocale(QStringLiteral("en_US"));
    EXPECT_FALSE(form.saveAndValidate());
    EXPECT_EQ(field->errorText(), QStringLiteral("Value must have a length less than or equal to 5."));
    localization::setAppliedLocale(QString());
    // From the end, three Backspaces turn "abcdefgh" into "abcde", which is exactly the limit.
    QTest::keyClick(field->lineEdit(), Qt::Key_End);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(form.saveAndValidate());
    EXPECT_EQ(form.value("nom"), QVariant(QStringLiteral("abcde")));

    // A telephone field counts the national number, not its calling code.
    Form phoneForm;
    // The limit applies to the national number alone: 20 digits pass and 21 fail, whatever the
    // calling code adds.
    auto* phone = MakeForm::phoneField({});
    phone->setMaxLength(20);
    phoneForm.body()->addWidget(phone);
    phone->lineEdit()->setText(QString(20, QLatin1Char('6')));
    EXPECT_TRUE(phoneForm.saveAndValidate());
    phone->lineEdit()->setText(QString(21, QLatin1Char('6')));
    EXPECT_FALSE(phoneForm.saveAndValidate());
    EXPECT_EQ(phone->errorText(), QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 20."));
}

// A message shown by a save follows the value from then on; none shows before the first save.
TEST(FormField, AMessageShownGoesOnceTheValueIsValid)
{
    userstest::AppServices services;
    formtest::TestWindow window;
    const QString requis = QStringLiteral("Ce champ ne peut pas être vide.");
    const struct {
        const char* what;
        std::function<FormField*()> make;
        // The messages are compared live here, after each edit and before any save.
        std::function<void(FormField*)> spoil; // an invalid value before any save
        std::function<void(FormField*)> mend;
    } cases[] = {
        { "text",
            [] {
                FormTextField::Options options;
                options.validator = Validators::required(QStringLiteral("Champ requis"));
                return MakeForm::textField("Prénom", "prenom", options);
            },
            [](FormField* f) {
                auto* edit = f->findChild<QLineEdit*>();
                QTest::keyClicks(edit, "A");
                QTest::keyClick(edit, Qt::Key_Backspace);
            },
            [](FormField* f) { QTest::keyClicks(f->findChild<QLineEdit*>(), "Awa"); } },
        { "text set by the form",
            [] {
                FormTextField::Options options;
                options.validator = Validators::required();
                return MakeForm::textField("Prénom", "prenom", options);
            },
            [](FormField*) {}, [](FormField* f) { f->findChild<QLineEdit*>()->setText("Awa"); } },
        { "telephone",
            [] {
                auto* phone = MakeForm::phoneField({});
                phone->setValidator(
                    [edit = phone->lineEdit()](const QVariant&) { return Validators::required()(edit->text()); });
                return phone;
            },
            [](FormField*) {}, [](FormField* f) { QTest::keyClicks(f->findChild<QLineEdit*>(), "6"); } },
        { "drop-down",
            [] {
                ComboBoxField::Options options;
                options.validator = Validators::required();
                return MakeForm::comboBox("Rôle", { "Caissier", "Manager" }, "role", options);
            },
            [](FormField*) {},
            [](FormField* f) {
                auto* combo = f->findChild<QComboBox*>();
                combo->setCurrentIndex(1);
                // `setCurrentIndex` does not emit `activated`, so the test emits it as a user's
                // pick would.
                Q_EMIT combo->activated(1);
            } },
        { "choice chips",
            [] {
                auto* chips = new ChoiceChips({ { QStringLiteral("Cash"), QStringLiteral("Espèces") } }, true, nullptr);
                return new ChoiceField("moyenPaiement", chips, QVariant(), Validators::required());
            },
            [](FormField* f) {
                auto* row = static_cast<ChoiceField*>(f)->row();
                QTest::mouseClick(row->button(QStringLiteral("Cash")), Qt::LeftButton);
                // The second click clears the chip again, so the choice is empty before any save.
                QTest::mouseClick(row->button(QStringLiteral("Cash")), Qt::LeftButton);
            },
            [](FormField* f) {
                QTest::mouseClick(static_cast<ChoiceField*>(f)->row()->button(QStringLiteral("Cash")), Qt::LeftButton);
            } },
        { "period",
            [] {
                auto* period = MakeForm::datePicker(QDate(2026, 1, 1), QDate(2026, 12, 31), {});
                period->setValidator(Validators::required());
                return period;
            },
            [](FormField*) {},
            [](FormField* f) {
                static_cast<DateRangeField*>(f)->setRange({ QDate(2026, 3, 2), QDate(2026, 3, 9) });
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* form = new Form;
        FormField* field = c.make();
        form->body()->addWidget(field);
        window.add(form);
        c.spoil(field);
        // No message shows before the first save, even for an invalid value.
        EXPECT_TRUE(field->errorText().isEmpty());
        EXPECT_FALSE(form->saveAndValidate());
        EXPECT_FALSE(field->errorText().isEmpty());
        c.mend(field);
        // Once shown, the message goes as soon as the value becomes valid, without another save.
        EXPECT_TRUE(field->errorText().isEmpty());
        EXPECT_TRUE(form->saveAndValidate());
        // Popping removes this form from the window before the next case adds its own.
        window.navigator->pop();
    }

    // Still invalid, for another reason: the message says the new one.
    Form form;
    FormTextField::Options options;
    options.validator = Validators::required();
    options.maxLength = 3;
    auto* field = MakeForm::textField("Nom", "nom", options);
    form.body()->addWidget(field);
    EXPECT_FALSE(form.saveAndValidate());
    EXPECT_EQ(field->errorText(), requis);
    field->lineEdit()->setText("Kaba");
    // The message follows the value live: "Kaba" is 4 characters against the limit of 3, so the
    // text switches from required to length.
    EXPECT_EQ(field->errorText(), QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à 3."));
    QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(field->errorText().isEmpty());
    // Backspace gave "Kab", which is valid, and "Kabba" is too long again; since the field was
    // mended, no message shows until the next save.
    QTest::keyClicks(field->lineEdit(), "ba"); // too long again, but no save since it was mended
    EXPECT_TRUE(field->errorText().isEmpty());
}

TEST(PhoneField, StartsWithGuineaAndReportsTheCompleteNumberOnSave)
{
    QString dial, number;
    int saves = 0;
    Form form;
    auto* phone = MakeForm::phoneField([&](const QString& d, const QString& n) {
        dial = d;
        number = n;
        ++saves;
    });
    form.body()->addWidget(phone);
    EXPECT_TRUE(phone->countryButton()->text().contains(QStringLiteral("+224")));
    EXPECT_EQ(phone->lineEdit()->placeholderText(), QStringLiteral("Numéro de téléphone"));

    QTest::keyClicks(phone->lineEdit(), QStringLiteral("620"));
    // The callback runs only on save, never while typing.
    EXPECT_EQ(saves, 0); // typing alone reports nothing
    phone->lineEdit()->clear();
    EXPECT_TRUE(form.saveAndValidate());
    // With the number cleared, the form still validates and reports the dial code alone.
    EXPECT_EQ(dial + number, QStringLiteral("+224"));

    phone->lineEdit()->setText(QStringLiteral("62 01-23"));
    form.saveAndValidate();
    EXPECT_EQ(dial, QStringLiteral("+224"));
    // The number is reported with its spaces and dash, not reduced to digits.
    EXPECT_EQ(number, QStringLiteral("62 01-23")); // taken as typed
}

TEST(PhoneField, PickerSearchesFrenchCountryNames)
{
    formtest::TestWindow window;
    auto* phone = MakeForm::phoneField({});
    window.add(phone);
    EXPECT_EQ(countryByCode(QStringLiteral("GN")).nom, QStringLiteral("Guinée"));
    QTest::mouseClick(phone->countryButton(), Qt::LeftButton);
    auto* picker = topLevel<CountryPickerDialog>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->searchField()->placeholderText(), QStringLiteral("Rechercher un pays"));
    // "allem" leaves just one country visible; the others are hidden in the list, not removed.
    QTest::keyClicks(picker->searchField(), QStringLiteral("allem"));
    QStringList visible;
    for (int i = 0; i < picker->list()->count(); ++i) {
        if (!picker->list()->item(i)->isHidden())
            visible << picker->list()->item(i)->text();
    }
    ASSERT_EQ(visible.size(), 1);
    EXPECT_TRUE(visible.first().startsWith(QStringLiteral("Allemagne")));
    QListWidgetItem* germany = picker->list()->findItems(visible.first(), Qt::MatchExactly).first();
    // Activating an item picks that country and changes the field's dial code.
    Q_EMIT picker->list()->itemActivated(germany);
    EXPECT_EQ(phone->dialCode(), QStringLiteral("+49"));
}

TEST(DatePicker, CalendarClicksGiveARange)
{
    formtest::TestWindow window;
    std::optional<DateRange> changed;
    auto* field
        = MakeForm::datePicker(QDate(2026, 1, 1), QDate(2026, 12, 31), [&](const DateRange& r) { changed = r; });
    window.add(field);
    EXPECT_EQ(field->name(), QStringLiteral("date_sport"));
    EXPECT_FALSE(field->value().isValid());
    field->openPicker();
    auto* picker = topLevel<DateRangePickerDialog>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->calendar()->locale().language(), QLocale::French);
    // Save stays disabled until a range has been clicked.
    EXPECT_FALSE(picker->saveButton()->isEnabled());
    Q_EMIT picker->calendar()->clicked(QDate(2026, 3, 10));
    // A click before the current start begins a new range: 10 March starts it, 2 March restarts
    // it, and 14 March ends it.
    Q_EMIT picker->calendar()->clicked(QDate(2026, 3, 2)); // before the start: starts again
    Q_EMIT picker->calendar()->clicked(QDate(2026, 3, 14));
    QTest::mouseClick(picker->saveButton(), Qt::LeftButton);
    const DateRange expected { QDate(2026, 3, 2), QDate(2026, 3, 14) };
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(field->value(), QVariant(QVariantList { expected.start, expected.end }));
}

// Typing a whole hour moves the cursor on to the minutes by itself: the Tab after the hours
// still lands on the minutes, and the next one leaves the time.
TEST(TimePicker, TabAfterTheHoursMovesToTheMinutes)
{
    // An empty entry keeps the initial hour of 8; the others cover one- and two-digit hours,
    // including ones that fill the section at once.
    for (const char* hours : { "", "1", "7", "07", "12", "23" }) {
        SCOPED_TRACE(hours);
        TimePickerDialog picker(QStringLiteral("Heure d'arrivée"), QTime(8, 0));
        picker.show();
        // The picker must be the active window for the time edit to hold keyboard focus.
        QApplication::setActiveWindow(&picker);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
        ASSERT_EQ(QApplication::focusWidget(), picker.timeEdit());
        QTest::keyClicks(picker.timeEdit(), hours);
        QTest::keyClick(picker.timeEdit(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), picker.timeEdit());
        EXPECT_EQ(picker.timeEdit()->currentSection(), QDateTimeEdit::MinuteSection);
        QTest::keyClicks(picker.timeEdit(), "30");
        // With nothing typed the hour stays at the initial 8; otherwise it is the typed number,
        // e.g. "07" gives 7.
        const int hour = *hours ? QString::fromLatin1(hours).toInt() : 8;
        EXPECT_EQ(picker.time(), QTime(hour, 30));
        QTest::keyClick(picker.timeEdit(), Qt::Key_Tab);
        // The second Tab has no section left to move to, so focus leaves the time edit.
        EXPECT_NE(QApplication::focusWidget(), picker.timeEdit());
    }
}

TEST(ComboBoxAndSwitch, StartFromTheirInitialValues)
{
    ComboBoxField::Options options;
    options.initialValue = QStringLiteral("Manager");
    options.validator = Validators::required();
    const QStringList roles { "Caissier", "Manager", "Administrateur" };
    ComboBoxField combo("Rôle", roles, "role", options);
    EXPECT_EQ(combo.value(), QVariant(QStringLiteral("Manager")));
    // Without an initial value, the combo box starts with no selection and an invalid value.
    ComboBoxField empty("Rôle", roles, "role", {});
    EXPECT_FALSE(empty.value().isValid());

    bool changed = false;
    // The callback receives the new state, so `changed` becomes true only when the switch is
    // turned off.
    SwitchField status(true, "status", [&](bool on) { changed = !on; });
    EXPECT_EQ(status.value(), QVariant(true));
    QTest::mouseClick(status.toggle(), Qt::LeftButton);
    EXPECT_EQ(status.value(), QVariant(false));
    EXPECT_TRUE(changed);
    QStringList labels;
    // The switch's fixed caption is found among its child labels.
    for (QLabel* label : status.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Statut du compte")));
}

} // namespace
