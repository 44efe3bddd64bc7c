/*
 * Draws one subscription as a clickable card in a list. The card shows the member's name and a
 * status chip, the phone number, wrapping info chips and the date range. Its border and chip
 * colours depend on whether the subscription is still valid. Modifier and Annuler buttons are
 * added only for a valid subscription and only when the caller allows them. A left click released
 * on the card calls onTap, while the buttons call their own handlers.
 */
#include "widgets/sport/abonnement_list_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "models/user_action.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "utils/hex_color.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/sport/abonnement_texts.h"
#include "widgets/text_labels.h"

namespace {

// An icon and a text at size 12.
QWidget* infoChip(const QIcon& icon, const QString& text, const QString& name, QWidget* parent)
{
    auto* chip = new QWidget(parent);
    chip->setObjectName(name);
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(4);
    auto* iconLabel = new QLabel(chip);
    iconLabel->setPixmap(icon.pixmap(14, 14));
    layout->addWidget(iconLabel);
    layout->addWidget(plainLabel(text, QStringLiteral("font-size: 12px; color: #374151;"), chip));
    // A plain QWidget paints a stylesheet background only with this attribute. The rule is scoped
    // by object name so the icon and text labels inside do not get the grey pill.
    chip->setAttribute(Qt::WA_StyledBackground);
    chip->setStyleSheet(QStringLiteral("#%1 { background: #f3f4f6; border-radius: 10px; }").arg(name));
    return chip;
}

} // namespace

AbonnementListTile::AbonnementListTile(const Abonnement& abonnement, Handler onTap, Handler onModify, Handler onCancel,
    bool peutModifier, bool peutAnnuler, QWidget* parent) :
    QFrame(parent), m_onTap(std::move(onTap)), m_onModify(std::move(onModify)), m_onCancel(std::move(onCancel))
{
    // Validity sets the border colour, the status chip's colours, and whether the buttons can
    // appear at all.
    const bool enCours = abonnement.isValid();
    setObjectName(QStringLiteral("abonnementListTile"));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("#abonnementListTile { background: white; border: 1px solid %1; border-radius: 12px; }")
            .arg(enCours ? QStringLiteral("#e0e4ec") : QStringLiteral("#ef9a9a")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    // The name gives way to the status chip: cut with an ellipsis, whole in its tooltip.
    auto* name = new ElidedLabel(abonnement.membre.getFullName(), this);
    name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #111827;"));
    // With the Ignored horizontal policy, the name can shrink below its text width, so it gives up
    // space to the status chip instead of pushing the chip out.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setObjectName(QStringLiteral("tileName"));
    top->addWidget(name, 1);
    auto* chip = plainLabel(abonnementtexts::statut(abonnement),
        enCours ? QStringLiteral("background: #e8f5e9; color: #1b5e20; border-radius: 10px; padding: 3px 10px;")
                : QStringLiteral("background: #ffebee; color: #b71c1c; border-radius: 10px; padding: 3px 10px;"),
        this);
    chip->setObjectName(QStringLiteral("statusChip"));
    top->addWidget(chip);
    layout->addLayout(top);

    layout->addWidget(
        plainLabel(abonnement.membre.telephone.value_or(QString()), QStringLiteral("color: #6b7280;"), this));
    layout->addWidget(infoChips(abonnement));
    auto* dates = new ElidedLabel(
        abonnementtexts::date(abonnement.startDate) + QStringLiteral(" → ") + abonnementtexts::date(abonnement.endDate),
        this);
    dates->setStyleSheet(QStringLiteral("font-size: 12px; color: #6b7280;"));
    dates->setObjectName(QStringLiteral("tileDates"));
    layout->addWidget(dates);
    // An expired subscription never shows buttons, and the row is left out when neither action is
    // allowed.
    if (enCours && (peutModifier || peutAnnuler))
        layout->addWidget(buttons(peutModifier, peutAnnuler));
}

QWidget* AbonnementListTile::infoChips(const Abonnement& abonnement)
{
    // The chips wrap onto a second line rather than cut the amount on a narrow card.
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("infoChips"));
    auto* layout = new FlowLayout(row, 6);
    layout->setContentsMargins(0, 0, 0, 0);
    const QColor grey(0x4b5563);
    layout->addWidget(
        infoChip(icons::calendar(grey, 14), abonnementtexts::duree(abonnement), QStringLiteral("dureeChip"), row));
    // The amount chip and the reduction chip appear only for users who may view reports; everyone
    // sees the duration chip.
    if (MakeForm::currentUserCan(UserAction::consulterLesRapports)) {
        layout->addWidget(infoChip(
            icons::money(grey, 14), abonnementtexts::montantTexte(abonnement), QStringLiteral("montantChip"), row));
        // The reduction chip appears only for a positive reduction, shown as the amount with a
        // minus sign and no currency.
        if (abonnement.reduction > 0) {
            layout->addWidget(
                infoChip(icons::discount(grey, 14), QStringLiteral("−") + moneyFormat(abonnement.reduction, QString()),
                    QStringLiteral("reductionChip"), row));
        }
    }
    return row;
}

QWidget* AbonnementListTile::buttons(bool peutModifier, bool peutAnnuler)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    // Each button shares the row width equally (stretch 1) and calls the handler captured here
    // when clicked.
    const auto add = [&](const QString& label, const QString& name, const QColor& color, const Handler& handler) {
        MakeForm::ButtonOptions options;
        options.size = 32;
        options.padding = 0;
        options.color = color;
        QPushButton* button = MakeForm::successBtn(handler, label, options, row);
        button->setObjectName(name);
        layout->addWidget(button, 1);
        return button;
    };
    if (peutModifier)
        m_modify = add(
            QStringLiteral("Modifier"), QStringLiteral("tileModify"), QColor::fromRgba(theme::kPrimary), m_onModify);
    if (peutAnnuler)
        m_cancel = add(QStringLiteral("Annuler"), QStringLiteral("tileCancel"), QColor(0xd32f2f), m_onCancel);
    return row;
}

void AbonnementListTile::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // The tap fires only for a left-button release that lands inside the card, so pressing and
    // then dragging off the card cancels it. The base handler runs first.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}
