/*
 * Stores monthly revenue targets in the application's key-value store, one entry per enterprise
 * and month, under a key built from the current enterprise id (or "default"), the year and the
 * two-digit month. Writes store a qint64 and removals drop the entry. Reads turn whatever type the
 * store returns (integer, double or decimal text) into a whole amount, and give none for anything
 * else.
 */
#include "services/sport_finance_objectif_service.h"

#include <QVariant>
#include <cmath>

#include "app_services.h"
#include "engine/service_names.h"
#include "platform/kvstore/store.h"
#include "utils/sport_entreprise_scope.h"

namespace {

std::shared_ptr<kvstore::Store> store()
{
    return app::service<kvstore::Store>(engine::services::kKeyValue);
}

} // namespace

QString SportFinanceObjectifService::_cle(int annee, int mois)
{
    const QString entreprise = SportEntrepriseScope::currentId().value_or(QStringLiteral("default"));
    return QStringLiteral("sport_finance_objectif_%1_%2%3")
        .arg(entreprise)
        .arg(annee)
        .arg(mois, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> SportFinanceObjectifService::getObjectif(int annee, int mois)
{
    const QVariant value = store()->get(_cle(annee, mois));
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong();
    case QMetaType::Double: {
        // A double is rounded to a whole amount. NaN, infinities and magnitudes past the qint64
        // range give no target instead of overflowing the cast.
        const double r = std::round(value.toDouble()); // halves away from zero
        if (!std::isfinite(r) || std::abs(r) >= 9.2e18)
            return std::nullopt;
        return qint64(r);
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok, 10);
        return ok ? std::optional(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QCoro::Task<> SportFinanceObjectifService::setObjectif(int annee, int mois, qint64 montant)
{
    store()->put(_cle(annee, mois), QVariant::fromValue(montant));
    co_return;
}

QCoro::Task<> SportFinanceObjectifService::supprimerObjectif(int annee, int mois)
{
    store()->remove(_cle(annee, mois));
    co_return;
}
