/*
 * Shows one account's detail, or a "Sélectionner un utilisateur" prompt, and rebuilds the whole
 * content widget on every show call. show retires the old content and clears m_switch and m_reset,
 * which buildFor sets again only when mayManage is set. The switch and the reset button call
 * onToggle and onReset with a copy of the account taken at build time. Each action therefore
 * reports the account as it was shown, not as later data may have changed it.
 */
#include "widgets/users/utilisateur_detail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/icons.h"
#include "widgets/text_labels.h"
#include "widgets/users/utilisateur_texts.h"

UtilisateurDetail::UtilisateurDetail(Handlers handlers, QWidget* parent) :
    QWidget(parent), m_handlers(std::move(handlers)), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("utilisateurDetail"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

void UtilisateurDetail::show(const std::optional<Utilisateur>& utilisateur, bool mayManage)
{
    // m_content is a QPointer, so it is null on the first call and also once the old content has
    // been deleted.
    if (m_content) {
        // The switch that asked for this may still be inside its own signal.
        m_content->hide();
        // Hiding the old content at once keeps it from painting next to the new content until its
        // deferred deletion runs.
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_utilisateur = utilisateur;
    // These are cleared before building because they pointed into the old content. They stay null
    // for the empty prompt or when the user may not manage the account.
    m_switch = nullptr;
    m_reset = nullptr;
    if (utilisateur) {
        m_content = buildFor(*utilisateur, mayManage);
    } else {
        // With no account selected, the content is just the centred prompt, and both accessors
        // return null.
        m_content = new QWidget(this);
        auto* layout = new QVBoxLayout(m_content);
        auto* empty = cardHeaderText(QStringLiteral("Sélectionner un utilisateur"), 18, m_content);
        empty->setObjectName(QStringLiteral("detailEmpty"));
        layout->addWidget(empty, 0, Qt::AlignCenter);
    }
    m_layout->addWidget(m_content);
    m_content->show();
}

QWidget* UtilisateurDetail::buildFor(const Utilisateur& utilisateur, bool mayManage)
{
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    auto* name = cardHeaderText(utilisateur.nom, 24, content);
    name->setObjectName(QStringLiteral("detailName"));
    layout->addWidget(name);
    layout->addWidget(utilisateurtexts::roleBadge(utilisateur.role, content));
    auto* description = plainLabel(utilisateurtexts::roleDescription(utilisateur.role),
        QStringLiteral("color: #6b7280; font-size: 13px;"), content);
    description->setObjectName(QStringLiteral("detailRoleDescription"));
    layout->addWidget(description);

    if (mayManage) {
        // The lambda captures a copy of the account and of the handler, not this, so it never
        // reads this widget's state when the switch is toggled.
        const Utilisateur held = utilisateur;
        const auto onToggle = m_handlers.onToggle;
        m_switch = MakeForm::switchButton(
            utilisateur.status, QStringLiteral("status-") + utilisateur.id,
            [held, onToggle](bool status) {
                if (onToggle)
                    onToggle(held, status);
            },
            content);
        layout->addWidget(m_switch);
    }
    auto* telephone = cardHeaderTextField(
        QStringLiteral("Téléphone"), utilisateurtexts::orDash(utilisateur.telephone), Qt::black, 14, content);
    telephone->setObjectName(QStringLiteral("detailTelephone"));
    layout->addWidget(telephone);
    auto* email = cardHeaderTextField(
        QStringLiteral("Email"), utilisateurtexts::orDash(utilisateur.email), Qt::black, 14, content);
    email->setObjectName(QStringLiteral("detailEmail"));
    layout->addWidget(email);

    if (mayManage) {
        m_reset = new QPushButton(icons::key(QColor::fromRgba(theme::kPrimary), 18),
            QStringLiteral("Réinitialiser le mot de passe"), content);
        m_reset->setObjectName(QStringLiteral("detailReset"));
        m_reset->setFlat(true);
        m_reset->setCursor(Qt::PointingHandCursor);
        m_reset->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; text-align: left;"
                                              " border: none; padding: 6px 0; }")
                                   .arg(QColor::fromRgba(theme::kPrimary).name()));
        const Utilisateur held = utilisateur;
        const auto onReset = m_handlers.onReset;
        // Using m_reset as the context ends the connection when the button is deleted along with
        // its content.
        connect(m_reset, &QPushButton::clicked, m_reset, [held, onReset] {
            if (onReset)
                onReset(held);
        });
        layout->addWidget(m_reset, 0, Qt::AlignLeft);
    }
    // The stretch pins the fields to the top when the detail is taller than its content.
    layout->addStretch();
    return content;
}
