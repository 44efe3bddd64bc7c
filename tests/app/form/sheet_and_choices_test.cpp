// The shared screen parts: the bottom sheet, choice chips and segments, drop-down values, the
// money field's integer reading and the confirmation dialog's closing.
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/users/users_fixture.h"
#include "support/nfc_fixture.h"
#include "support/test_window.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"
#include "widgets/choice_chips.h"
#include "widgets/form_fields.h"

using nfctest::Driven;

namespace {

// The content has a minimum height and one button, so the Escape case has a child widget to send
// its key to.
QWidget* tallContent(int height)
{
    auto* content = new QWidget;
    content->setMinimumHeight(height);
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(new QPushButton(QStringLiteral("Dedans"), content));
    return content;
}

TEST(BottomSheet, KeepsToItsWidthAndHeightRatio)
{
    formtest::TestWindow window(1600, 900);
    struct Case {
        int contentHeight;
        bool fullHeight;
        int expectedHeight;
    } cases[] = {
        { 200, false, 200 }, // only what it needs
        { 200, true, 828 }, // 92 % of 900
        { 2000, false, 828 },
    };
    // Each case opens a sheet limited to 760 wide and a 0.92 height ratio. A 200-pixel content
    // that does not ask for full height keeps 200, while a 2000-pixel content is capped at the
    // same 828 as the full-height case.
    for (const Case& c : cases) {
        BottomSheet::Options options;
        options.maxWidth = 760;
        options.maxHeightRatio = 0.92;
        options.fullHeight = c.fullHeight;
        BottomSheet* sheet = BottomSheet::open(tallContent(c.contentHeight), options);
        // Lets the sheet lay itself out before its frame geometry is read.
        QCoreApplication::processEvents();
        const QRect frame = sheet->frameGeometry();
        EXPECT_EQ(frame.width(), 760);
        EXPECT_EQ(frame.height(), c.expectedHeight) << c.contentHeight;
        EXPECT_EQ(frame.bottom(), 899); // aligned to the bottom
        // Centred horizontally: (1600 - 760) / 2 = 420.
        EXPECT_EQ(frame.left(), (1600 - 760) / 2);
        sheet->close();
    }
    // When the window is narrower than the 760 maximum, the sheet must take the whole 500 pixels.
    window.window->resize(500, 600);
    BottomSheet* narrow = BottomSheet::open(tallContent(100), { 760, 0.92, true });
    QCoreApplication::processEvents();
    EXPECT_EQ(narrow->frameGeometry().width(), 500);
    narrow->close();
}

TEST(BottomSheet, EndsWithItsResultOrNoneWhenDismissed)
{
    formtest::TestWindow window(1200, 800);
    enum class How { escape, backdrop, content, frameClick };
    struct Case {
        How how;
        QVariant expected;
        bool closes;
    } cases[] = {
        { How::escape, QVariant(), true }, { How::backdrop, QVariant(), true },
        { How::content, QStringLiteral("04a21b9c"), true },
        { How::frameClick, QVariant(), false }, // a click inside the frame does not close it
    };
    for (const Case& c : cases) {
        QWidget* content = tallContent(150);
        // Driven holds the task that present() returns, so the test can poll done() and take() its
        // result without awaiting it.
        Driven<QVariant> shown(BottomSheet::present(content, {}));
        QCoreApplication::processEvents();
        BottomSheet* sheet = BottomSheet::of(content);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(BottomSheet::openSheets(), QList<BottomSheet*> { sheet });
        switch (c.how) {
        case How::escape:
            QTest::keyClick(content->findChild<QPushButton*>(), Qt::Key_Escape);
            break;
        case How::backdrop:
            // The point (5, 5) is the sheet's top-left corner, outside the frame, which sits
            // centred at the bottom. A click there is a click on the backdrop.
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
            break;
        case How::content:
            sheet->close(QStringLiteral("04a21b9c"));
            break;
        case How::frameClick:
            QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->frameGeometry().center());
            break;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(shown.done(), c.closes);
        if (c.closes)
            EXPECT_EQ(shown.take(), c.expected);
        else
            sheet->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(BottomSheet::openSheets().isEmpty());
    }
}

TEST(ChoiceRows, ChipsMayClearWhenAskedSegmentsNever)
{
    const QList<Choice> choices { { "Cash", "Espèces" }, { "MoMo", "MoMo" } };
    struct Case {
        ChoiceRow* row;
        QVariant afterSecondTap;
        int chosen; // taps that left MoMo selected
    } cases[] = {
        { new ChoiceChips(choices, true), QVariant(), 1 },
        { new ChoiceChips(choices, false), QStringLiteral("MoMo"), 2 },
        { new SegmentedControl(choices), QStringLiteral("MoMo"), 2 },
    };
    for (const Case& c : cases) {
        // Takes ownership of the row built in the array, so each row is deleted when its case
        // ends.
        std::unique_ptr<ChoiceRow> row(c.row);
        QList<QVariant> signalled;
        QObject::connect(row.get(), &ChoiceRow::selectionChanged, [&](const QVariant& v) { signalled << v; });
        int chosen = 0;
        // Each tap that leaves MoMo selected emits chosen. Chips that may clear therefore count
        // only the first tap, because the second tap clears the selection.
        QObject::connect(row.get(), &ChoiceRow::chosen, [&](const QVariant& v) {
            EXPECT_EQ(v, QVariant(QStringLiteral("MoMo")));
            ++chosen;
        });
        QTest::mouseClick(row->button(QStringLiteral("MoMo")), Qt::LeftButton);
        EXPECT_EQ(row->selected(), QVariant(QStringLiteral("MoMo")));
        // A second tap on the same choice clears the selection only for clearable chips. The other
        // rows keep MoMo.
        QTest::mouseClick(row->button(QStringLiteral("MoMo")), Qt::LeftButton);
        EXPECT_EQ(row->selected(), c.afterSecondTap);
        EXPECT_EQ(chosen, c.chosen);
        row->setSelected(QVariant()); // none shown, whatever the look
        EXPECT_FALSE(row->selected().isValid());
        EXPECT_EQ(row->button(QStringLiteral("Cash"))->text(), QStringLiteral("Espèces"));
        EXPECT_FALSE(row->button(QStringLiteral("Cash"))->isCheckable()); // no check mark
    }
    // A fresh segmented control starts with its first choice selected.
    SegmentedControl segments(choices);
    EXPECT_EQ(segments.selected(), QVariant(QStringLiteral("Cash"))); // one is always chosen
}

TEST(ComboBoxFieldValues, ValuesBehindTextsAndAMissingInitialValueKept)
{
    userstest::AppServices services;
    const QList<ComboBoxField::Item> items { { "p1", "Musculation · Mensuel · 150 000 GNF" }, { "p2", "Yoga" } };
    QString changed;
    ComboBoxField::Options options;
    options.onChanged = [&](const QString& v) { changed = v; };
    options.initialValue = QStringLiteral("p2");
    // The stored value p2 maps to the text shown, Yoga.
    ComboBoxField known(QStringLiteral("Programme"), items, QStringLiteral("programme"), options);
    EXPECT_EQ(known.value().toString(), QStringLiteral("p2"));
    EXPECT_EQ(known.comboBox()->currentText(), QStringLiteral("Yoga"));

    // When the initial value is not among the items, the combo box shows no entry (index -1), yet
    // value() still returns that initial string.
    options.initialValue = QStringLiteral("supprime");
    ComboBoxField missing(QStringLiteral("Programme"), items, QStringLiteral("programme"), options);
    EXPECT_EQ(missing.comboBox()->currentIndex(), -1);
    EXPECT_EQ(missing.value().toString(), QStringLiteral("supprime"));
    // setCurrentIndex does not emit activated, so the test emits it itself to stand for a user's
    // pick. That pick must reach onChanged as p1 and replace the kept value.
    missing.comboBox()->setCurrentIndex(0);
    Q_EMIT missing.comboBox()->activated(0);
    EXPECT_EQ(changed, QStringLiteral("p1"));
    EXPECT_EQ(missing.value().toString(), QStringLiteral("p1"));
}

TEST(MoneyField, ReadsWholeFrancsAsA64BitIntegerOrNothing)
{
    userstest::AppServices services;
    struct Case {
        QString typed;
        QVariant value;
        bool valid;
    } cases[] = {
        { "", qint64(0), false }, // worth 0, yet nothing was typed: the required rule refuses it
        { "0", qint64(0), true }, { "1500000", qint64(1500000), true },
        { "9223372036854775807", qint64(9223372036854775807), true },
        { "99999999999999999999", QVariant(), false }, // 20 nines: no amount, never a negative one
        { "9007199254740993", qint64(9007199254740993), true }, // above 2^53, every unit kept
    };
    for (const Case& c : cases) {
        // A fresh required money field for each case, so earlier typing does not leak into the
        // next one.
        FormTextField::Options options;
        options.money = true;
        options.validator = Validators::required(QStringLiteral("Indiquez les frais d’inscription"));
        FormTextField field(QStringLiteral("Frais"), QStringLiteral("frais"), options);
        QTest::keyClicks(field.lineEdit(), c.typed);
        EXPECT_EQ(field.value(), c.value) << c.typed.toStdString();
        EXPECT_EQ(field.validate(), c.valid) << c.typed.toStdString();
    }
    // When shown, an initial amount is grouped by thousands with a narrow no-break space (U+202F).
    FormTextField grouped(QStringLiteral("Frais"), QStringLiteral("frais"), { .initialValue = "40000", .money = true });
    EXPECT_EQ(grouped.lineEdit()->text(), QStringLiteral("40\u202F000"));
}

TEST(MessageBoxConfirm, TheWindowsCloseButtonDoesNotEndIt)
{
    formtest::TestWindow window;
    bool cancelled = false;
    // The cancel handler records that it ran and closes the dialog itself.
    const MessageBox::Handler onCancel = [&](QDialog* dialog) {
        cancelled = true;
        dialog->close();
    };
    const MessageBox::Handler onConfirm = [](QDialog* dialog) { dialog->close(); };
    // asUnit reduces the confirm task to one with no result, so Driven can report only whether it
    // has finished.
    Driven<nfctest::Unit> confirm(
        nfctest::asUnit(MessageBox::confirm("Supprimer ?", onCancel, onConfirm, "Confirmation")));
    QDialog* dialog = MessageBox::current();
    ASSERT_NE(dialog, nullptr);
    // What the title bar's button and Alt+F4 deliver: a close event from the window system.
    QCloseEvent fromWindowSystem;
    // Marks the event as spontaneous, as one delivered by the window system would be.
    QSpontaneKeyEvent::setSpontaneous(&fromWindowSystem);
    QCoreApplication::instance()->notify(dialog, &fromWindowSystem); // sendEvent would clear the flag
    QCoreApplication::processEvents();
    // The dialog ignores the close request: it stays visible and the confirm task keeps running.
    EXPECT_FALSE(fromWindowSystem.isAccepted());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(confirm.done());
    // Only the cancel button ends the confirmation, through onCancel.
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(confirm.done());
}

} // namespace
