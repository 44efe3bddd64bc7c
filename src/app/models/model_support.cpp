/*
 * Thin wrappers that give the data classes one place for the database handle, search terms, day
 * keys, the enterprise stamp, money text, rounding of aggregate sums and time conversions. Most
 * forward to a helper or to the engine clock. searchTerms and memberSearchTerms both pass their
 * terms through storable before returning them.
 */
#include "models/model_support.h"

#include <cmath>

#include "app_services.h"
#include "engine/clock.h"
#include "engine/service_names.h"
#include "utils/helpers.h"
#include "utils/hex_color.h"
#include "utils/sport_entreprise_scope.h"

namespace modelsupport {

std::shared_ptr<docdb::Firestore> db()
{
    return app::service<docdb::Firestore>(engine::services::kDatabase);
}

namespace {

// Keeps the terms in their order; a term whose last unit is a high surrogate is dropped whole, not
// shortened.
docdb::Array storable(const QStringList& terms)
{
    docdb::Array out;
    out.reserve(terms.size());
    for (const QString& term : terms) {
        // A prefix that ends between the two halves of a character (an emoji) would hold a lone
        // surrogate, which the store refuses.
        if (term.back().isHighSurrogate())
            continue;
        out.emplace_back(term);
    }
    return out;
}

} // namespace

docdb::Array searchTerms(const QString& text)
{
    return storable(setSearchParam(text));
}

docdb::Array memberSearchTerms(const QString& prenom, const QString& nom, const QString& telephone)
{
    return storable(setSearchParamMembre(prenom, nom, telephone));
}

qint64 dayKey(const QDate& date)
{
    return dateTimeToInt(date);
}

docdb::Map enterpriseStamp()
{
    return SportEntrepriseScope::champsEntreprise();
}

void mergeInto(docdb::Map& map, const docdb::Map& extra)
{
    // insert replaces an existing value, so on a shared key extra wins; an empty extra (no
    // enterprise) leaves map unchanged.
    for (const auto& [key, value] : extra)
        map.insert(key, value);
}

QString money(qint64 amount, const QString& suffix)
{
    return moneyFormat(amount, suffix);
}

std::optional<qint64> roundedSum(const docdb::Value& sum)
{
    if (sum.isInteger())
        return sum.toInteger();
    if (sum.isDouble()) {
        // std::round sends halves away from zero, e.g. 2.5 to 3 and -2.5 to -3.
        const double r = std::round(sum.toDouble());
        // NaN and infinities fail isfinite; the bound stays under 2^63 (about 9.22e18) so the cast
        // to qint64 cannot overflow, and larger sums give none.
        if (std::isfinite(r) && std::abs(r) < 9.2e18)
            return qint64(r);
    }
    return std::nullopt;
}

QDateTime now()
{
    return engine::Clock::instance().now();
}

docdb::Timestamp nowTimestamp()
{
    // Built from the clock's microseconds directly, keeping the precision that a QDateTime, which
    // holds milliseconds, would lose.
    return docdb::Timestamp::fromMicros(engine::Clock::instance().nowUs());
}

docdb::Timestamp toTimestamp(const QDateTime& instant)
{
    return docdb::Timestamp::fromDateTime(instant);
}

QDateTime toLocal(docdb::Timestamp timestamp)
{
    return timestamp.toDateTime().toLocalTime();
}

QDateTime startOfLocalDay(const QDate& date)
{
    return date.startOfDay(Qt::LocalTime);
}

} // namespace modelsupport
