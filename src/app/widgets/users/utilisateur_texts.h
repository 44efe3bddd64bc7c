#pragma once

#include <QColor>
#include <QString>
#include <optional>

class QLabel;
class QWidget;
class Utilisateur;

// The texts and badges shared by the accounts list, its detail and the account form.
namespace utilisateurtexts {

inline const QString kCaissier = QStringLiteral("Caissier");
inline const QString kManager = QStringLiteral("Manager");
// The role that makes an account a root account.
inline const QString kAdministrateur = QStringLiteral("Administrateur");

// "Caissier — accueil, sans les chiffres", ...; another role unchanged; "" without one.
QString roleDescription(const std::optional<QString>& role);
// The first character of the name upper-cased, "?" for an empty name.
QString avatarLetter(const QString& nom);
// The text itself, "—" when it is absent or empty.
QString orDash(const std::optional<QString>& text);

// "Actif" in green or "Désactivé" in red, on a pale background of the same colour.
QLabel* statusBadge(bool status, QWidget* parent = nullptr);
// The role ("Sans rôle" without one): grey for "Caissier", the accent colour otherwise.
QLabel* roleBadge(const std::optional<QString>& role, QWidget* parent = nullptr);
// A round avatar holding avatarLetter(nom).
QLabel* avatar(const QString& nom, int diameter, QWidget* parent = nullptr);

// A light grey rounded panel behind a form, so that its white fields stand out on a white sheet.
void formPanel(QWidget* form);

} // namespace utilisateurtexts
