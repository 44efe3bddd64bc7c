#pragma once

#include <QString>

#include "models/abonnement.h"

// The texts of a subscription shared by the subscriptions table and its card tile.
namespace abonnementtexts {

// The remaining time while running, "Expiré" otherwise.
QString statut(const Abonnement& abonnement);
// The whole days from start to end over 30, rounded half away from zero.
qint64 mois(const Abonnement& abonnement);
// mois(): "1 jour" below one, otherwise "N mois".
QString duree(const Abonnement& abonnement);
// montantTotal, else montantAbonnement, else prixMensuel.
qint64 montant(const Abonnement& abonnement);
QString montantTexte(const Abonnement& abonnement);
// The local date of an instant, "sam. 14 mars 2026".
QString date(const docdb::Timestamp& instant);

} // namespace abonnementtexts
