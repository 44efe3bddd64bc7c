#pragma once

#include <QWidget>
#include <functional>

class Form;
class FormTextField;
class QPushButton;

// The content of the password reset sheet: the new password typed twice, "Annuler" and
// "Confirmer". It sends nothing itself: "Confirmer" hands it to onConfirm.
class ResetPasswordSheet : public QWidget {
    Q_OBJECT
public:
    explicit ResetPasswordSheet(std::function<void(ResetPasswordSheet*)> onConfirm, QWidget* parent = nullptr);

    Form* form() const { return m_form; }
    FormTextField* passwordField() const { return m_password; }
    FormTextField* confirmationField() const { return m_confirmation; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    Form* m_form;
    FormTextField* m_password;
    FormTextField* m_confirmation;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};
