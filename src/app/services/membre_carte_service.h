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
    static QCoro::Task<> remplacerCarte(const Membre& membre, const QString& cardUuid);
    static QCoro::Task<> libererCarte(const Membre& membre);
    // All of the member's subscriptions in one batch; an empty identifier removes the card.
    static QCoro::Task<> _synchroniserCarteDansAbonnements(
        const QString& membreId, const std::optional<QString>& cardUuid);
};
