#pragma once

#include <vector>

#include "platform/docdb/element_query.h"

// What the finance report asks of the document database beside its lines: the element rows of
// the payment records and the grouped aggregates of a period's sales and payments.
namespace financeaggregates {

// The payment records (`encaissements`) kept as element rows: their date first (the indexed key),
// then what the report sums, groups and filters by, and their subscription's `updatedAt` (the
// condition of its renewals) beside each.
docdb::ElementRows encaissements();
// The period's sales: by programme name, payment label, period type and programme type, and by
// day of `createdAt`; sums of the cashed amount, the subscription part, the fee and the discount;
// the sales with a fee. A legacy document (no `montantTotal` or `montantAbonnement`) is left out.
docdb::Grouping ventes();
// The period's payments: by programme, payment label and period type, and by day of `date`; sums
// of the cashed amount, the subscription part and the discount. A record whose date is not a
// timestamp leaves its document out (the report then fails on it).
docdb::Grouping paiements();
// The offsets of local time from UTC in effect from `debut` to `fin` (micros), with the instants
// they change at, for the days of a grouping.
std::vector<docdb::DayGrouping::Offset> decalages(qint64 debutUs, qint64 finUs);
// The shapes of these queries (see queryshapes).
std::vector<docdb::QueryShape> shapes();

} // namespace financeaggregates
