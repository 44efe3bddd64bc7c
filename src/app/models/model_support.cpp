#include "models/model_support.h"

#include "app_services.h"
#include "engine/clock.h"
#include "engine/service_names.h"

#include <QLocale>

namespace modelsupport {

std::shared_ptr<docdb::Firestore> db()
{
    return app::service<docdb::Firestore>(engine::services::kDatabase);
}

docdb::Array searchTerms(const QString& text)
{
    docdb::Array terms;
    const QString lower = text.toLower();
    terms.reserve(lower.size());
    for (qsizetype n = 1; n <= lower.size(); ++n)
        terms.emplace_back(lower.left(n));
    return terms;
}

qint64 dayKey(const QDate& date)
{
    return qint64(date.year()) * 10000 + date.month() * 100 + date.day();
}

docdb::Map enterpriseStamp()
{
    return {};
}

void mergeInto(docdb::Map& map, const docdb::Map& extra)
{
    for (const auto& [key, value] : extra)
        map.insert(key, value);
}

QString money(qint64 amount, const QString& suffix)
{
    return QLocale(QLocale::French, QLocale::France).toString(amount) + u' ' + suffix;
}

QDateTime now()
{
    return engine::Clock::instance().now();
}

docdb::Timestamp nowTimestamp()
{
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
