#pragma once

#include <QColor>
#include <QDate>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/user_action.h"
#include "theme.h"
#include "widgets/form_fields.h"

class QDialog;
class QPushButton;

struct SuccessButtonOptions {
    QColor color = QColor::fromRgba(theme::kPrimary);
    int padding = 10;
    int size = 35; // height
};

// The building blocks shared by every screen: form fields, buttons, action icons, notices.
class MakeForm {
public:
    // Whether the signed-in user holds the permission (false when nobody is signed in).
    static bool currentUserCan(UserAction action);
    // The refusal notice of a guarded action: "Vous n'avez" titled "Erreur".
    static void refuse();
    // Green notice, 3 s.
    static void successMessage(const QString& message, const QString& title);
    // Red notice, for the given number of seconds.
    static void errorMessage(const QString& message, const QString& title, int seconds = 3);

    static FormTextField* textField(const QString& label, const QString& name,
        const FormTextField::Options& options = {}, QWidget* parent = nullptr);
    static FormDecoration formDecoration(
        const QString& label, const QIcon& prefixIcon = {}, bool phone = false, QWidget* suffix = nullptr);
    // Initial country Guinea; the handler gets "+224" and the national number on each save.
    static PhoneField* phoneField(
        PhoneField::SaveHandler onSaved, const QMargins& padding = { 10, 10, 10, 10 }, QWidget* parent = nullptr);
    // A drop-down; a rebuilt screen builds a new one, which starts again from initialValue.
    static ComboBoxField* comboBox(const QString& label, const QStringList& items, const QString& name,
        const ComboBoxField::Options& options = {}, QWidget* parent = nullptr);
    // The field "date_sport" labelled "Période", opening the date-range picker; with onCleared,
    // its clear button reports that there is no period.
    static DateRangeField* datePicker(const QDate& first, const QDate& last,
        std::function<void(const DateRange&)> onChanged, const QMargins& padding = { 10, 10, 10, 10 },
        QWidget* parent = nullptr, std::function<void()> onCleared = {});
    // "Statut du compte".
    static SwitchField* switchButton(
        bool initialValue, const QString& name, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    using ButtonOptions = SuccessButtonOptions;
    // A solid button with a white bold label.
    static QPushButton* successBtn(std::function<void()> onPressed, const QString& label,
        const ButtonOptions& options = ButtonOptions(), QWidget* parent = nullptr);

    // Up to two icon buttons aligned to the end: a green pencil shown when the current user may
    // edit, a red bin when they may delete (after a confirmation). A press checks the right again
    // and shows "Vous n'avez" titled "Erreur" when it is refused.
    static QWidget* actionsIcons(UserAction deletePermission, const QString& confirmMessage, UserAction editPermission,
        std::function<void()> onDelete, std::function<void()> onEdit, int iconSize = 20, QWidget* parent = nullptr);
};

// The modal confirmation dialog: title, content, "NON" (black) then the confirm label (red).
// It does not close itself: each handler gets the dialog and closes it once its operation has
// ended, failed or not. The first answer disables both buttons until then. The task ends when
// the dialog has closed.
class MessageBox {
public:
    using Handler = std::function<void(QDialog* dialog)>;
    static QCoro::Task<> confirm(const QString& content, Handler onCancel, Handler onConfirm, const QString& title,
        const QString& onConfirmText = QStringLiteral("OUI"));
    // confirm() where either answer closes the dialog: whether the user answered "OUI".
    static QCoro::Task<bool> confirmed(QString content, QString title);
    // The dialog that confirm() is showing, if any (tests, screens that close it).
    static QDialog* current();
};

// The empty-list view: its message centred, as plain text.
class EmptyDocument : public QLabel {
    Q_OBJECT
public:
    explicit EmptyDocument(const QString& message, QWidget* parent = nullptr);
};
