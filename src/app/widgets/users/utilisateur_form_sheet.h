#pragma once

#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/utilisateur.h"

class ComboBoxField;
class Form;
class FormTextField;
class PhoneField;
class QLabel;
class QPushButton;

// The content of the account form sheet: "Prénom et nom *", for a new account the telephone and
// the password, the role with its description. It writes nothing: "Enregistrer" hands the
// checked values and the full telephone number to onSubmit.
class UtilisateurFormSheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<Utilisateur> utilisateur; // the account edited, none for a new one
        bool update = false;
        QStringList roles; // the offered role names
        // Whether "Administrateur" may be chosen: it makes a root account.
        bool administrateurOffered = false;
    };
    struct Handlers {
        std::function<void(const QString& role)> onRolePicked;
        std::function<void(UtilisateurFormSheet* sheet, const QVariantMap& values, const QString& fullNumber)> onSubmit;
    };

    UtilisateurFormSheet(Options options, Handlers handlers, QWidget* parent = nullptr);

    // The offered names, then the edited account's own role when it is not among them.
    static QStringList roleItems(const Options& options);

    Form* form() const { return m_form; }
    // Null when editing.
    PhoneField* phoneField() const { return m_phone; }
    FormTextField* passwordField() const { return m_password; }
    ComboBoxField* roleField() const { return m_role; }
    QLabel* descriptionLabel() const { return m_description; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool isUpdate() const { return m_options.update; }

private:
    void submit();
    void pick(const QString& role);

    Options m_options;
    Handlers m_handlers;
    QString m_fullNumber;
    Form* m_form;
    FormTextField* m_nom = nullptr;
    PhoneField* m_phone = nullptr;
    ComboBoxField* m_role = nullptr;
    QLabel* m_description = nullptr;
    FormTextField* m_password = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};
