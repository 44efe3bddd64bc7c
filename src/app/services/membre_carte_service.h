#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "models/membre.h"

// A card operation refused for a reason the user must see; message() is the notice text.
class MembreCarteException : public std::exception {
public:
    explicit MembreCarteException(QString message);
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// Links, replaces and releases a member's card and keeps the copies in its subscriptions in step.
class MembreCarteService {
public:
    MembreCarteService() = delete;

    // "Aucune carte", the identifier in upper case, or its ends around an ellipsis.
    static QString afficherUid(const std::optional<QString>& cardUuid);
    // Throws MembreCarteException when the card is invalid or held by another member.
    static QCoro::Task<> verifierCarteDisponible(QString cardUuid, QString membreId);
    // Both write the member and every copy in its subscriptions in one batch: all or nothing.
    static QCoro::Task<> remplacerCarte(const Membre& membre, const QString& cardUuid);
    static QCoro::Task<> libererCarte(const Membre& membre);
    // remplacerCarte's writes, checked but left to the caller's commit: added to `batch`, which
    // comes back with them, so that a sale commits them with its own writes.
    static QCoro::Task<docdb::WriteBatch> preparerRemplacement(
        docdb::WriteBatch batch, Membre membre, QString cardUuid);
    // Reads the member's subscriptions, then adds to `batch` the member's own update and the
    // copy of each subscription with the card set, or removed for an empty identifier.
    static QCoro::Task<docdb::WriteBatch> _synchroniserCarteDansAbonnements(
        docdb::WriteBatch batch, QString membreId, std::optional<QString> cardUuid, docdb::Map champsMembre);
};
