#pragma once

#include "platform/docdb/firestore.h"

#include <vector>

// Every query shape the data classes and services run, in one place: a query that is added
// elsewhere adds its shape here, so that its indexes exist from the store's creation (and are
// built once, in the writer's idle time, on an older store). An undeclared shape still answers;
// it builds what it needs on its first use.
namespace queryshapes {

std::vector<docdb::QueryShape> all();
// Declares them on the database (at start-up, before the first query).
void declare(docdb::Firestore& db);

} // namespace queryshapes
