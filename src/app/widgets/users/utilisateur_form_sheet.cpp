/*
 * Builds the add and edit account sheet. When update is set, the telephone and password fields are
 * left out, and the name and role start from the edited account. Choosing a role calls pick, which
 * refreshes the description and reports the choice to onRolePicked. The phone field's callback
 * keeps m_fullNumber as the dial code followed by the number. Enregistrer runs submit, which
 * checks the Form and hands its values and m_fullNumber to onSubmit. Annuler closes the enclosing
 * bottom sheet.
 */
#include "widgets/users/utilisateur_form_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"
#include "widgets/form_fields.h"
#include "widgets/text_labels.h"
#include "widgets/users/utilisateur_texts.h"

UtilisateurFormSheet::UtilisateurFormSheet(Options options, Handlers handlers, QWidget* parent) :
    QWidget(parent), m_options(std::move(options)), m_handlers(std::move(handlers)), m_form(new Form(this))
{
    setObjectName(QStringLiteral("utilisateurFormSheet"));
    // This refers into m_options, which is initialized before the body runs and lives as long as
    // the sheet.
    const std::optional<Utilisateur>& edited = m_options.utilisateur;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(BottomSheet::dragHandle(this));
    auto* title = plainLabel(
        m_options.update ? QStringLiteral("Modifier un utilisateur") : QStringLiteral("Ajouter un utilisateur"),
        QStringLiteral("font-size: 18px; font-weight: bold;"), this);
    title->setObjectName(QStringLiteral("formTitle"));
    layout->addWidget(title);

    FormTextField::Options nom;
    nom.initialValue = edited ? edited->nom : QString();
    nom.validator = Validators::required();
    nom.maxLength = formlimits::kNom;
    m_nom = MakeForm::textField(QStringLiteral("Prénom et nom *"), QStringLiteral("nom"), nom, m_form);
    m_form->body()->addWidget(m_nom);

    if (!m_options.update) {
        // m_fullNumber changes only through this callback, so when editing it stays empty and is
        // passed to onSubmit that way.
        m_phone = MakeForm::phoneField(
            [this](const QString& dialCode, const QString& number) { m_fullNumber = dialCode + number; },
            { 10, 10, 10, 10 }, m_form);
        // The calling code alone is no number.
        m_phone->setValidator(
            [edit = m_phone->lineEdit()](const QVariant&) { return Validators::required()(edit->text()); });
        m_phone->setMaxLength(formlimits::kTelephone);
        m_form->body()->addWidget(m_phone);
    }

    ComboBoxField::Options role;
    const QStringList items = roleItems(m_options);
    const std::optional<QString> own = edited ? edited->role : std::nullopt;
    // The role is preselected only if it appears both in options.roles and in the items. Example:
    // with roles {Caissier, Manager} and the own role "Stagiaire", roleItems appends "Stagiaire"
    // to the items, but it is not in roles, so nothing is preselected.
    if (own && m_options.roles.contains(*own) && items.contains(*own))
        role.initialValue = *own;
    role.validator = Validators::required();
    role.onChanged = [this](const QString& picked) { pick(picked); };
    m_role = MakeForm::comboBox(QStringLiteral("Rôle"), items, QStringLiteral("role"), role, m_form);
    m_form->body()->addWidget(m_role);
    // The sheet starts with the description of the account's own role, and pick replaces it
    // whenever a role is chosen.
    m_description = plainLabel(utilisateurtexts::roleDescription(own),
        QStringLiteral("color: %1; font-size: 13px; padding: 0 10px;").arg(theme::css(theme::kTextMuted)), m_form);
    m_description->setObjectName(QStringLiteral("roleDescription"));
    m_form->body()->addWidget(m_description);

    if (!m_options.update) {
        FormTextField::Options password;
        password.obscureText = true;
        password.validator = Validators::password(true);
        m_password = MakeForm::textField(
            QStringLiteral("Mot de passe (6 caractères min.)"), QStringLiteral("password"), password, m_form);
        m_form->body()->addWidget(m_password);
    }
    utilisateurtexts::formPanel(m_form);
    layout->addWidget(m_form);

    auto* buttons = new QHBoxLayout;
    MakeForm::ButtonOptions red;
    red.color = QColor(0xd32f2f);
    // Annuler is built with successBtn too, and only the red colour in ButtonOptions sets it
    // apart.
    m_cancel = MakeForm::successBtn([this] { BottomSheet::closeFrom(this); }, QStringLiteral("Annuler"), red, this);
    m_cancel->setObjectName(QStringLiteral("formCancel"));
    m_save = MakeForm::successBtn([this] { submit(); }, QStringLiteral("Enregistrer"), MakeForm::ButtonOptions(), this);
    m_save->setObjectName(QStringLiteral("formSave"));
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_save, 1);
    layout->addLayout(buttons);
}

QStringList UtilisateurFormSheet::roleItems(const Options& options)
{
    QStringList items;
    for (const QString& name : options.roles) {
        // This drops duplicates and, unless administrateurOffered is set, the Administrateur role.
        // Example: roles {Manager, Manager, Administrateur} with the flag off gives {Manager}.
        if (!items.contains(name) && (options.administrateurOffered || name != utilisateurtexts::kAdministrateur))
            items.append(name);
    }
    const std::optional<QString> own = options.utilisateur ? options.utilisateur->role : std::nullopt;
    // The edited account's own role goes last. It is skipped if it is empty, already listed, or
    // Administrateur when that role is not offered.
    if (own && !own->isEmpty() && !items.contains(*own)
        && (options.administrateurOffered || *own != utilisateurtexts::kAdministrateur))
        items.append(*own);
    return items;
}

void UtilisateurFormSheet::pick(const QString& role)
{
    m_description->setText(utilisateurtexts::roleDescription(role));
    if (m_handlers.onRolePicked)
        m_handlers.onRolePicked(role);
}

void UtilisateurFormSheet::submit()
{
    // When validation fails, onSubmit is not called and the sheet stays open.
    if (!m_form->saveAndValidate())
        return;
    if (m_handlers.onSubmit)
        m_handlers.onSubmit(this, m_form->values(), m_fullNumber);
}
