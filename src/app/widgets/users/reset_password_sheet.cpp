/*
 * Lays out the password reset sheet: a drag handle, a title, a Form holding two obscured password
 * fields, then Annuler and Confirmer. Annuler closes the enclosing bottom sheet through
 * BottomSheet::closeFrom. Confirmer passes this sheet to onConfirm, and the caller reads the
 * fields through the accessors.
 */
#include "widgets/users/reset_password_sheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"
#include "widgets/form_fields.h"
#include "widgets/text_labels.h"
#include "widgets/users/utilisateur_texts.h"

namespace {

// Both fields are built the same way, with hidden input and the password validator; only their
// label and form name differ.
FormTextField* passwordInput(const QString& label, const QString& name, QWidget* parent)
{
    FormTextField::Options options;
    options.obscureText = true;
    options.validator = Validators::password();
    return MakeForm::textField(label, name, options, parent);
}

} // namespace

ResetPasswordSheet::ResetPasswordSheet(std::function<void(ResetPasswordSheet*)> onConfirm, QWidget* parent) :
    QWidget(parent), m_form(new Form(this))
{
    setObjectName(QStringLiteral("resetPasswordSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(BottomSheet::dragHandle(this));
    layout->addWidget(plainLabel(
        QStringLiteral("Réinitialiser le mot de passe"), QStringLiteral("font-size: 18px; font-weight: bold;"), this));
    // The fields are parented to m_form and added to its body, so they are part of the form the
    // caller reads through form().
    m_password = passwordInput(QStringLiteral("Nouveau mot de passe"), QStringLiteral("password"), m_form);
    m_confirmation
        = passwordInput(QStringLiteral("Confirmer le mot de passe"), QStringLiteral("password_confirmation"), m_form);
    m_form->body()->addWidget(m_password);
    m_form->body()->addWidget(m_confirmation);
    // This must run after the fields are added, because it restyles m_form and sets the margins of
    // the layout the form already has.
    utilisateurtexts::formPanel(m_form);
    layout->addWidget(m_form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Annuler"), this);
    m_cancel->setObjectName(QStringLiteral("resetCancel"));
    m_cancel->setFlat(true);
    theme::setLabelColor(m_cancel);
    m_cancel->setCursor(Qt::PointingHandCursor);
    connect(m_cancel, &QPushButton::clicked, this, [this] { BottomSheet::closeFrom(this); });
    buttons->addWidget(m_cancel);
    m_confirm = MakeForm::successBtn(
        [this, onConfirm] {
            // onConfirm is captured by value and may be empty, in which case Confirmer does
            // nothing.
            if (onConfirm)
                onConfirm(this);
        },
        QStringLiteral("Confirmer"), MakeForm::ButtonOptions(), this);
    m_confirm->setObjectName(QStringLiteral("resetConfirm"));
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
}
