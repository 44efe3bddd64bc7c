/*
 * Builds the App's shared form pieces. The field factories forward to their widget constructors,
 * notices go through NoticeCenter, and there is a solid action button and a row of edit and delete
 * icons gated by the signed-in user's rights. Deleting goes through MessageBox::confirm, whose
 * modal ConfirmDialog only its own handlers can close. confirm finishes when the dialog does, and
 * confirmed turns the answer into a yes or no. The last dialog opened stays reachable through a
 * guarded pointer.
 */
#include "utils/form_builder.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/async_tools.h"
#include "models/utilisateur.h"
#include "navigator.h"
#include "widgets/icons.h"
#include "widgets/notice.h"

namespace {

// The edit pencil's green, in a shade that reads as an icon on white.
constexpr QRgb kGreen = theme::kSuccess;
constexpr QRgb kRed = 0xFFF44336;

// Becomes null once the dialog is deleted on close, so current() never returns a dangling pointer.
// Each new confirm replaces it.
QPointer<QDialog> g_confirmDialog;

class ConfirmDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    // Escape never closes it (nor does a click outside): its handlers do.
    void keyPressEvent(QKeyEvent* event) override
    {
        // Escape would otherwise reject the dialog; every other key keeps the default handling.
        if (event->key() == Qt::Key_Escape)
            return;
        QDialog::keyPressEvent(event);
    }
    // Nor does the window's close button or Alt+F4; close() from a handler still does.
    void closeEvent(QCloseEvent* event) override
    {
        // Close requests from the window system arrive spontaneous and are ignored; a close()
        // called from the code is not spontaneous and goes through.
        if (event->spontaneous()) {
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }
};

} // namespace

bool MakeForm::currentUserCan(UserAction action)
{
    // Any standard exception from reading the user or their rights counts as a refusal.
    try {
        return Utilisateur::auth().can(action);
    } catch (const std::exception&) {
        return false; // nobody signed in
    }
}

void MakeForm::refuse()
{
    errorMessage(QStringLiteral("Vous n'avez"), QStringLiteral("Erreur"));
}

void MakeForm::successMessage(const QString& message, const QString& title)
{
    // The last field is the duration in seconds, as errorMessage passes its seconds argument
    // there.
    NoticeCenter::instance().show({ NoticeKind::success, title, message, 3 });
}

void MakeForm::errorMessage(const QString& message, const QString& title, int seconds)
{
    NoticeCenter::instance().show({ NoticeKind::error, title, message, seconds });
}

FormTextField* MakeForm::textField(
    const QString& label, const QString& name, const FormTextField::Options& options, QWidget* parent)
{
    // This factory and the ones below only forward their arguments, so behaviour and ownership are
    // those of each widget's constructor with the given parent.
    return new FormTextField(label, name, options, parent);
}

FormDecoration MakeForm::formDecoration(const QString& label, const QIcon& prefixIcon, bool phone, QWidget* suffix)
{
    return { label, prefixIcon, phone, suffix };
}

PhoneField* MakeForm::phoneField(PhoneField::SaveHandler onSaved, const QMargins& padding, QWidget* parent)
{
    return new PhoneField(std::move(onSaved), padding, parent);
}

ComboBoxField* MakeForm::comboBox(const QString& label, const QStringList& items, const QString& name,
    const ComboBoxField::Options& options, QWidget* parent)
{
    return new ComboBoxField(label, items, name, options, parent);
}

DateRangeField* MakeForm::datePicker(const QDate& first, const QDate& last,
    std::function<void(const DateRange&)> onChanged, const QMargins& padding, QWidget* parent,
    std::function<void()> onCleared)
{
    return new DateRangeField(first, last, std::move(onChanged), padding, parent, std::move(onCleared));
}

SwitchField* MakeForm::switchButton(
    bool initialValue, const QString& name, std::function<void(bool)> onChanged, QWidget* parent)
{
    return new SwitchField(initialValue, name, std::move(onChanged), parent);
}

QPushButton* MakeForm::successBtn(
    std::function<void()> onPressed, const QString& label, const ButtonOptions& options, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    // The padding is also the style sheet's margin, so the painted button is `size` tall. For
    // example, size 40 with padding 8 gives a fixed height of 56 and 40 pixels of button.
    button->setFixedHeight(options.size + 2 * options.padding);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold; border: none;"
                                         " border-radius: 6px; margin: %2px; padding: 0 12px; }"
                                         "QPushButton:disabled { background: %3; }")
                              .arg(options.color.name())
                              .arg(options.padding)
                              .arg(options.color.lighter(150).name()));
    // Without onPressed the button does nothing. Using the button as context ends the connection
    // along with it.
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

QWidget* MakeForm::actionsIcons(UserAction deletePermission, const QString& confirmMessage, UserAction editPermission,
    std::function<void()> onDelete, std::function<void()> onEdit, int iconSize, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("actionsIcons"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    // Each icon is built only if the user has the right when the row is made. The click checks the
    // right again, so a row still on screen refuses once that right no longer holds.
    if (MakeForm::currentUserCan(editPermission)) {
        auto* edit = new QToolButton(row);
        edit->setObjectName(QStringLiteral("editAction"));
        edit->setIcon(icons::pencil(QColor::fromRgba(kGreen), iconSize));
        edit->setIconSize(QSize(iconSize, iconSize));
        edit->setAutoRaise(true);
        QObject::connect(edit, &QToolButton::clicked, edit, [editPermission, onEdit] {
            if (!MakeForm::currentUserCan(editPermission))
                return MakeForm::refuse();
            if (onEdit)
                onEdit();
        });
        layout->addWidget(edit);
    }
    if (MakeForm::currentUserCan(deletePermission)) {
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("deleteAction"));
        remove->setIcon(icons::bin(QColor::fromRgba(kRed), iconSize));
        remove->setIconSize(QSize(iconSize, iconSize));
        remove->setAutoRaise(true);
        QObject::connect(remove, &QToolButton::clicked, remove, [deletePermission, confirmMessage, onDelete] {
            if (!MakeForm::currentUserCan(deletePermission))
                return MakeForm::refuse();
            // Cancel only closes the dialog. Confirm closes it first and then runs onDelete.
            MessageBox::confirm(
                confirmMessage, [](QDialog* dialog) { dialog->close(); },
                [onDelete](QDialog* dialog) {
                    dialog->close();
                    if (onDelete)
                        onDelete();
                },
                QStringLiteral("Confirmation"));
        });
        layout->addWidget(remove);
    }
    return row;
}

QCoro::Task<> MessageBox::confirm(
    const QString& content, Handler onCancel, Handler onConfirm, const QString& title, const QString& onConfirmText)
{
    Navigator* navigator = Navigator::global();
    // With a global navigator, its window is the parent; otherwise the dialog is a top-level
    // window with no parent.
    auto* dialog = new ConfirmDialog(navigator ? navigator->window() : nullptr);
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    // The dialog and its children are deleted once closed, so the pointer a handler receives is
    // valid only until it closes the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    // White, as an alert is: the red of the confirm label does not read on the screen's grey.
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(theme::kSurface));
    dialog->setPalette(palette);
    auto* layout = new QVBoxLayout(dialog);
    auto* titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("confirmTitle"));
    // Plain text, so a title or message containing "<" or "&" shows literally instead of being
    // read as rich text.
    titleLabel->setTextFormat(Qt::PlainText);
    QFont font = titleLabel->font();
    font.setBold(true);
    font.setPixelSize(18);
    titleLabel->setFont(font);
    auto* contentLabel = new QLabel(content, dialog);
    contentLabel->setObjectName(QStringLiteral("confirmContent"));
    contentLabel->setTextFormat(Qt::PlainText);
    contentLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    layout->addWidget(contentLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("NON"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setFlat(true);
    // Disabled once answered, and greyed so that it shows.
    const QString disabledLook = QStringLiteral("QPushButton:disabled { color: #9e9e9e; }");
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: black; background: transparent; border: none; "
                                         "font-weight: bold; padding: 6px 12px; }")
        + disabledLook);
    auto* confirm = new QPushButton(onConfirmText, dialog);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setFlat(true);
    confirm->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                          "font-weight: bold; padding: 6px 12px; }")
                               .arg(QColor::fromRgba(kRed).name())
        + disabledLook);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    // One answer, one action: a second tap while the handler's operation runs (a removal, say)
    // would run it again. The handler closes the dialog when its operation ends.
    const auto answer = [dialog, cancel, confirm](const Handler& handler) {
        // Both buttons are disabled before the handler runs. A handler that does not close the
        // dialog leaves it open with no answer left to give.
        cancel->setEnabled(false);
        confirm->setEnabled(false);
        if (handler)
            handler(dialog);
    };
    // The dialog is the context of both connections, so they go away with it.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [answer, onCancel] { answer(onCancel); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [answer, onConfirm] { answer(onConfirm); });
    g_confirmDialog = dialog;
    // Waited through state of its own: the dialog deletes itself on close, and a queued
    // resumption on it could be dropped with it.
    auto ended = std::make_shared<asynctools::Event>();
    // Closing a QDialog rejects it, which emits finished. The event is shared, so both this lambda
    // and the waiting coroutine keep it alive after the dialog is gone.
    QObject::connect(dialog, &QDialog::finished, dialog, [ended] { ended->set(); });
    dialog->show();
    co_await ended->wait();
}

QCoro::Task<bool> MessageBox::confirmed(QString content, QString title)
{
    // Shared between the confirm handler and this coroutine. It stays false unless the confirm
    // button was pressed, since only the two handlers can close the dialog.
    auto oui = std::make_shared<bool>(false);
    const Handler non = [](QDialog* dialog) { dialog->close(); };
    const Handler confirme = [oui](QDialog* dialog) {
        *oui = true;
        dialog->close();
    };
    co_await confirm(content, non, confirme, title);
    co_return *oui;
}

QDialog* MessageBox::current()
{
    // Null when no confirmation has been opened, or once the last one has been deleted.
    return g_confirmDialog.data();
}

EmptyDocument::EmptyDocument(const QString& message, QWidget* parent) : QLabel(message, parent)
{
    // A centred, wrapped plain-text label; markup in the message shows as it is.
    setObjectName(QStringLiteral("emptyDocument"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
}
