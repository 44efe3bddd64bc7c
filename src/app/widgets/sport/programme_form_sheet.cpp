/*
 * Builds the entry form of a programme inside a bottom sheet: a title, the form in its own layout
 * slot, then "Annuler" and "Enregistrer". buildForm creates the Form and its four fields from the
 * programme given at construction; reset discards that Form and builds a new one in the same slot,
 * so the fields return to the programme's values, not to what was typed. values() reads the fields
 * by the same names used when building them and turns both amounts into integers.
 */
#include "widgets/sport/programme_form_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "models/membre.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"
#include "widgets/form_fields.h"
#include "widgets/text_labels.h"

// The only choices the type list offers, in this order.
const QStringList ProgrammeFormSheet::kTypes
    = { QStringLiteral("Journalier"), QStringLiteral("Hebdomadaire"), QStringLiteral("Mensuel") };

namespace {

qint64 amountOf(const QVariant& value)
{
    // A null value, as from an emptied amount, gives 0; "15000" gives 15000.
    return value.isNull() ? 0 : value.toLongLong();
}

} // namespace

ProgrammeFormSheet::ProgrammeFormSheet(
    std::optional<Programme> programme, bool update, Submit onSubmit, QWidget* parent) :
    QWidget(parent), m_programme(std::move(programme)), m_onSubmit(std::move(onSubmit))
{
    setObjectName(QStringLiteral("programmeFormSheet"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#programmeFormSheet { background: #f2f3f8; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 16);
    outer->setSpacing(4);
    outer->addWidget(BottomSheet::dragHandle(this));
    m_title = plainLabel(update ? QStringLiteral("Modifier l programme") : QStringLiteral("Creer un programme"),
        QStringLiteral("font-size: 20px; font-weight: bold; color: #111827;"), this);
    m_title->setObjectName(QStringLiteral("programmeFormTitle"));
    m_title->setContentsMargins(20, 0, 20, 4);
    outer->addWidget(m_title);

    // The form has its own layout so reset can put the rebuilt form back above the buttons.
    m_formArea = new QVBoxLayout;
    m_formArea->setContentsMargins(10, 0, 10, 0);
    outer->addLayout(m_formArea);
    buildForm();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 4, 10, 0);
    MakeForm::ButtonOptions cancelOptions;
    cancelOptions.color = QColor(0xd32f2f);
    // Closing the sheet is all "Annuler" does; nothing is written.
    m_cancel = MakeForm::successBtn(
        [this] { BottomSheet::closeFrom(this); }, QStringLiteral("Annuler"), cancelOptions, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_submit = MakeForm::successBtn(
        [this] {
            // onSubmit receives nothing: it must read values() itself. Left empty, "Enregistrer"
            // does nothing.
            if (m_onSubmit)
                m_onSubmit();
        },
        QStringLiteral("Enregistrer"), {}, this);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_submit, 1);
    outer->addLayout(buttons);
}

void ProgrammeFormSheet::buildForm()
{
    m_form = new Form(this);
    QVBoxLayout* body = m_form->body();
    const std::optional<Programme>& p = m_programme;

    FormTextField::Options nom;
    // A new programme starts with an empty, required name, capped at the shared name length.
    nom.initialValue = p ? p->nom : QString();
    nom.validator = Validators::required();
    nom.maxLength = formlimits::kNom;
    body->addWidget(MakeForm::textField(QStringLiteral("Nom du programme"), QStringLiteral("nom"), nom, m_form));

    // A stored type outside the three choices shows no choice and is written back unless one is made.
    ComboBoxField::Options type;
    if (p)
        type.initialValue = p->type;
    type.validator = Validators::required();
    body->addWidget(
        MakeForm::comboBox(QStringLiteral("Type de formule"), kTypes, QStringLiteral("type"), type, m_form));

    FormTextField::Options prix;
    prix.money = true;
    // A programme without a stored price starts with an empty price field.
    prix.initialValue = p && p->prix ? QString::number(*p->prix) : QString();
    prix.validator = Validators::required();
    body->addWidget(MakeForm::textField(
        QStringLiteral("Prix unitaire (jour / semaine / mois)"), QStringLiteral("prix"), prix, m_form));

    FormTextField::Options frais;
    frais.money = true;
    // The fee never starts empty: a new programme, and a stored one without a fee, both take the
    // member's default fee.
    frais.initialValue = QString::number(
        p ? p->fraisInscriptionDefaut.value_or(Membre::kFraisInscriptionDefaut) : Membre::kFraisInscriptionDefaut);
    body->addWidget(MakeForm::textField(QStringLiteral("Frais d'inscription (nouveau membre)"),
        QStringLiteral("frais_inscription_defaut"), frais, m_form));

    m_formArea->addWidget(m_form);
    m_form->show();
}

void ProgrammeFormSheet::reset()
{
    // The old form goes first so m_form only ever points at the form shown, the one values()
    // reads.
    delete m_form;
    buildForm();
}

docdb::Map ProgrammeFormSheet::values() const
{
    // Each key is the field name given in buildForm, so a renamed field must be renamed here too.
    return {
        { QStringLiteral("nom"), m_form->value(QStringLiteral("nom")).toString() },
        { QStringLiteral("type"), m_form->value(QStringLiteral("type")).toString() },
        { QStringLiteral("prix"), amountOf(m_form->value(QStringLiteral("prix"))) },
        { QStringLiteral("frais_inscription_defaut"),
            amountOf(m_form->value(QStringLiteral("frais_inscription_defaut"))) },
    };
}
