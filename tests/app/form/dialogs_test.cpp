/*
 * Drives the form dialogs and helpers with Qt Test clicks and key presses: the confirmation box
 * from `MessageBox::confirm`, the permission-checked action icons, the loading indicator and the
 * empty-document label. Each confirm test starts its coroutine without awaiting it and takes the
 * open box from `MessageBox::current()`. It then presses the buttons and checks whether the
 * coroutine reached its end, which happens only once a handler closes the dialog. The permission
 * tests write the signed-in user as JSON under "user" in `services.box` and read any refusal back
 * from a `NoticeRecorder`.
 */
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/users/users_fixture.h"
#include "support/notice_recorder.h"
#include "support/test_window.h"
#include "utils/form_builder.h"
#include "widgets/loading_indicator.h"

namespace {

TEST(MessageBoxConfirm, ShowsNonThenTheConfirmLabelAndEndsWhenClosed)
{
    formtest::TestWindow window;
    // Without a confirm text the confirm button reads "OUI"; with one, that text is used as given.
    const struct {
        std::optional<QString> confirmText;
        QString expected;
    } cases[] = { { std::nullopt, QStringLiteral("OUI") }, { QStringLiteral("OK"), QStringLiteral("OK") } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        bool confirmed = false;
        bool ended = false;
        auto onConfirm = [&](QDialog* dialog) {
            confirmed = true;
            dialog->close();
        };
        // The handlers receive the dialog and must close it themselves; `confirm()` only ends once
        // the dialog is closed.
        auto onCancel = [](QDialog* dialog) { dialog->close(); };
        auto run = [&]() -> QCoro::Task<> {
            if (c.confirmText)
                co_await MessageBox::confirm("Supprimer ?", onCancel, onConfirm, "Confirmation", *c.confirmText);
            else
                co_await MessageBox::confirm("Supprimer ?", onCancel, onConfirm, "Confirmation");
            ended = true;
        };
        // The coroutine is started and not awaited: it runs until it suspends on the open box, so
        // control returns here with the dialog showing.
        run();
        QDialog* dialog = MessageBox::current();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
        auto* cancel = dialog->findChild<QPushButton*>("cancelButton");
        auto* confirm = dialog->findChild<QPushButton*>("confirmButton");
        EXPECT_EQ(cancel->text(), QStringLiteral("NON"));
        EXPECT_EQ(confirm->text(), c.expected);
        // Plain text means any markup in the question is shown literally rather than rendered.
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmContent")->textFormat(), Qt::PlainText);
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible()); // only its buttons close it
        QTest::mouseClick(confirm, Qt::LeftButton);
        // Processing events lets the close resume the coroutine, so `ended` is only meaningful
        // after this.
        QCoreApplication::processEvents();
        EXPECT_TRUE(confirmed);
        EXPECT_TRUE(ended);
    }
}

// How many pixels of a button's image have its label's colour: red for the confirm label,
// black for "NON".
int labelPixels(QPushButton* button, bool red)
{
    const QImage image = button->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels with alpha below 200 never count. Among the rest, (230, 80, 80) counts as red
            // but (230, 120, 80) does not, and (40, 40, 40) counts as black.
            const bool match = c.alpha() < 200 ? false
                : red                          ? c.red() > 200 && c.green() < 110 && c.blue() < 110
                                               : c.red() < 60 && c.green() < 60 && c.blue() < 60;
            count += match ? 1 : 0;
        }
    }
    return count;
}

TEST(MessageBoxConfirm, TheFirstAnswerDisablesBothButtonsUntilTheHandlerCloses)
{
    formtest::TestWindow window;
    for (const char* answered : { "confirmButton", "cancelButton" }) {
        SCOPED_TRACE(answered);
        int confirms = 0;
        int cancels = 0;
        // A `QPointer` goes null if the dialog is deleted, so the check before closing fails
        // instead of using a dangling pointer.
        QPointer<QDialog> open;
        // Both handlers close later, as one whose operation is still running.
        auto onConfirm = [&](QDialog* dialog) {
            ++confirms;
            open = dialog;
        };
        auto onCancel = [&](QDialog* dialog) {
            ++cancels;
            open = dialog;
        };
        bool ended = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await MessageBox::confirm("Supprimer ?", onCancel, onConfirm, "Confirmation");
            ended = true;
        };
        run();
        QDialog* dialog = MessageBox::current();
        ASSERT_NE(dialog, nullptr);
        auto* cancel = dialog->findChild<QPushButton*>("cancelButton");
        auto* confirm = dialog->findChild<QPushButton*>("confirmButton");
        EXPECT_GT(labelPixels(confirm, true), 0);
        EXPECT_GT(labelPixels(cancel, false), 0);

        auto* button = dialog->findChild<QPushButton*>(answered);
        // Four answers arrive: two clicks on the chosen button, one on the other and a Return. The
        // test expects only the first to reach a handler.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button == confirm ? cancel : confirm, Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(confirms + cancels, 1);
        EXPECT_EQ(button == confirm ? confirms : cancels, 1);
        EXPECT_FALSE(cancel->isEnabled());
        EXPECT_FALSE(confirm->isEnabled());
        // And they look it: neither label keeps its colour.
        EXPECT_EQ(labelPixels(confirm, true), 0);
        EXPECT_EQ(labelPixels(cancel, false), 0);
        EXPECT_TRUE(dialog->isVisible());
        // Neither handler has closed the box, so the awaited `confirm()` has not returned yet.
        EXPECT_FALSE(ended);

        ASSERT_EQ(open.data(), dialog);
        // Closing the dialog the handler kept is what lets `confirm()` end.
        open->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(ended);
    }
}

TEST(ActionsIcons, ShowsOnlyWhatTheUserMayDoAndChecksAgainOnPress)
{
    userstest::AppServices services;
    formtest::TestWindow window;
    testsupport::NoticeRecorder notices;
    // A cashier may edit members but not delete programmes.
    services.box->put("user", QStringLiteral(R"({"id":"u1","code":"123456","role":"Caissier","is_root":false})"));
    int edits = 0;
    // The row shows an icon only for a right the current user holds; the first right guards
    // deletion with the given question, and the second guards editing.
    QWidget* row = MakeForm::actionsIcons(
        UserAction::supprimerProgramme, "Supprimer ?", UserAction::ajouterModifierClients, [] {}, [&] { ++edits; }, 20);
    window.add(row);
    auto* edit = row->findChild<QToolButton*>("editAction");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(row->findChild<QToolButton*>("deleteAction"), nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(edits, 1);

    // The right was withdrawn after the row was drawn: the press refuses.
    services.box->put("user", QStringLiteral(R"({"id":"u1","code":"123456","role":"Inconnu","is_root":false})"));
    // The right is checked again when the icon is pressed, so a stale icon runs nothing and raises
    // an error notice instead.
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(edits, 1);
    ASSERT_EQ(notices.records().size(), 1);
    EXPECT_EQ(notices.records().first().message, QStringLiteral("Vous n'avez"));
    EXPECT_EQ(notices.records().first().title, QStringLiteral("Erreur"));
}

TEST(ActionsIcons, DeleteAsksForConfirmationFirst)
{
    userstest::AppServices services;
    formtest::TestWindow window;
    services.box->put("user", QStringLiteral(R"({"id":"u1","code":"","is_root":false})"));
    int deletes = 0;
    QWidget* row = MakeForm::actionsIcons(
        UserAction::supprimerProgramme, "Supprimer ce tarif ?", UserAction::ajouterModifierProgramme,
        [&] { ++deletes; }, [] {}, 20);
    window.add(row);
    // Deleting opens a confirmation box first; the delete callback runs only after its confirm
    // button is pressed.
    QTest::mouseClick(row->findChild<QToolButton*>("deleteAction"), Qt::LeftButton);
    QDialog* dialog = MessageBox::current();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("confirmTitle")->text(), QStringLiteral("Confirmation"));
    EXPECT_EQ(deletes, 0);
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    EXPECT_EQ(deletes, 1);
}

TEST(LoadingIndicator, LetsInputThroughAndDisablesOnlyItsTrigger)
{
    formtest::TestWindow window;
    auto* trigger = new QPushButton("Enregistrer");
    window.add(trigger);
    {
        // While the scope lives, the indicator is shown and the trigger disabled; leaving the
        // block undoes both.
        LoadingScope loading(trigger);
        LoadingIndicator* indicator = LoadingIndicator::current();
        ASSERT_NE(indicator, nullptr);
        // The indicator lets mouse events pass, so widgets beneath it still receive clicks.
        EXPECT_TRUE(indicator->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(indicator->findChild<QLabel*>("loadingText")->text(), QStringLiteral("Merci de patienter..."));
        EXPECT_FALSE(trigger->isEnabled());
        LoadingIndicator::show(); // a new showing replaces the first
        EXPECT_NE(LoadingIndicator::current(), nullptr);
    }
    // Although the indicator was shown twice, closing the one scope still hides it and re-enables
    // the trigger.
    EXPECT_FALSE(LoadingIndicator::isShown());
    EXPECT_TRUE(trigger->isEnabled());
}

TEST(EmptyDocument, ShowsItsMessageCentredAsPlainText)
{
    EmptyDocument empty("<i>Aucun membre</i>");
    // The markup passed in is kept as literal text, not rendered as italics.
    EXPECT_EQ(empty.textFormat(), Qt::PlainText);
    EXPECT_TRUE(empty.alignment() & Qt::AlignHCenter);
}

} // namespace
