#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/membre.h"

// Finds a member by telephone, so that a sale does not register one person twice.
class MembreFusionService {
public:
    MembreFusionService() = delete;

    // By normalised number first, then by the trimmed text as typed; none when both are empty.
    static QCoro::Task<std::optional<Membre>> findByTelephone(std::optional<QString> telephone);
    static QString normaliserTelephone(const std::optional<QString>& telephone);
};
