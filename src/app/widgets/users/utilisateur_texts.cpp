/*
 * Provides helpers shared by the account widgets: dash fallbacks for missing text, the avatar
 * letter, role descriptions, and style-sheet styling for pill badges, round avatars and the grey
 * form panel. The pill and the avatar both use their colour at 12% opacity as the background.
 */
#include "widgets/users/utilisateur_texts.h"

#include <QLabel>
#include <QLayout>

#include "theme.h"

namespace utilisateurtexts {

namespace {

QString pill(const QColor& color)
{
    QColor pale = color;
    // The HexArgb name keeps the alpha channel, while the plain name() used for the text colour
    // drops it.
    pale.setAlphaF(0.12);
    return QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 3px 10px;"
                          " font-size: 12px; font-weight: 600; }")
        .arg(color.name(), pale.name(QColor::HexArgb));
}

} // namespace

QString roleDescription(const std::optional<QString>& role)
{
    if (!role)
        return QString();
    if (*role == kCaissier)
        return QStringLiteral("Caissier — accueil, sans les chiffres");
    if (*role == kManager)
        return QStringLiteral("Manager — équipe, tarifs et finances");
    if (*role == kAdministrateur)
        return QStringLiteral("Administrateur — accès complet");
    // Any other role is returned as it is, so an unknown or empty role shows its own text as the
    // description.
    return *role;
}

QString avatarLetter(const QString& nom)
{
    // Example: "marie" gives "M", and an empty name gives "?".
    return nom.isEmpty() ? QStringLiteral("?") : nom.left(1).toUpper();
}

QString orDash(const std::optional<QString>& text)
{
    // A missing value and an empty string both become an em dash.
    return text && !text->isEmpty() ? *text : QStringLiteral("—");
}

QLabel* statusBadge(bool status, QWidget* parent)
{
    auto* badge = new QLabel(status ? QStringLiteral("Actif") : QStringLiteral("Désactivé"), parent);
    badge->setObjectName(QStringLiteral("statusBadge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setStyleSheet(pill(QColor::fromRgba(status ? theme::kSuccess : theme::kDanger)));
    // The Maximum horizontal policy keeps the badge as wide as its text instead of stretching it
    // across the layout.
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return badge;
}

QLabel* roleBadge(const std::optional<QString>& role, QWidget* parent)
{
    const bool none = !role || role->isEmpty();
    auto* badge = new QLabel(none ? QStringLiteral("Sans rôle") : *role, parent);
    badge->setObjectName(QStringLiteral("roleBadge"));
    badge->setTextFormat(Qt::PlainText);
    // Caissier gets a grey pill, and every other role, including no role, gets the primary colour.
    badge->setStyleSheet(pill(!none && *role == kCaissier ? QColor(0x616161) : QColor::fromRgba(theme::kPrimary)));
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return badge;
}

QLabel* avatar(const QString& nom, int diameter, QWidget* parent)
{
    auto* circle = new QLabel(avatarLetter(nom), parent);
    circle->setObjectName(QStringLiteral("avatar"));
    circle->setTextFormat(Qt::PlainText);
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(diameter, diameter);
    QColor brand = QColor::fromRgba(theme::kPrimary);
    QColor pale = brand;
    pale.setAlphaF(0.12);
    // A radius of half the diameter makes the label a circle. For example, a diameter of 40 gives
    // a 20 px radius and a 16 px font.
    circle->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; font-weight: bold;"
                                         " font-size: %4px; }")
                              .arg(pale.name(QColor::HexArgb), brand.name())
                              .arg(diameter / 2)
                              .arg(diameter * 2 / 5));
    return circle;
}

void formPanel(QWidget* form)
{
    form->setObjectName(QStringLiteral("formPanel"));
    form->setAttribute(Qt::WA_StyledBackground);
    form->setStyleSheet(QStringLiteral("#formPanel { background: #f3f4f6; border-radius: 12px; }"));
    // The form passed in must already have a layout, because its margins are set here.
    form->layout()->setContentsMargins(12, 12, 12, 12);
}

} // namespace utilisateurtexts
