#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/docdb/firestore.h"

// What the data classes share: the database handle, the search terms, the day key, the
// enterprise stamp and the present instant.
namespace modelsupport {

std::shared_ptr<docdb::Firestore> db();

// Every leading part of the text, lower-cased (the text itself is not trimmed), but those that
// would end inside a surrogate pair.
docdb::Array searchTerms(const QString& text);
// The search terms of a member, or of a subscription from its member copy (setSearchParamMembre),
// but those that would end inside a surrogate pair.
docdb::Array memberSearchTerms(const QString& prenom, const QString& nom, const QString& telephone);
// year × 10000 + month × 100 + day of the date.
qint64 dayKey(const QDate& date);
// {"entreprise": map, "entreprise_id": text}, or empty when the user has no enterprise.
docdb::Map enterpriseStamp();
// Merges the entries of extra into map, replacing keys that exist.
void mergeInto(docdb::Map& map, const docdb::Map& extra);

// The amount with French digit grouping, a space and the suffix ("1 500 000 GNF").
QString money(qint64 amount, const QString& suffix);
// An aggregate sum to the nearest integer (halves away from zero); none when it is not a finite
// number that fits.
std::optional<qint64> roundedSum(const docdb::Value& sum);

QDateTime now(); // local time, from the engine clock
docdb::Timestamp nowTimestamp();
docdb::Timestamp toTimestamp(const QDateTime& instant);
QDateTime toLocal(docdb::Timestamp timestamp);
// Local midnight that starts the day of the given local date-time.
QDateTime startOfLocalDay(const QDate& date);

} // namespace modelsupport
