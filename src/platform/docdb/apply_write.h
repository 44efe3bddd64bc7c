#pragma once

#include "platform/docdb/write.h"

#include <optional>

namespace docdb {

// The document that results from applying write to current (absent when the document does
// not exist), with every sentinel resolved; absent after a delete. Throws docdb::Error:
// "not-found" for an update of a missing document, "invalid-argument" for a misplaced sentinel.
std::optional<Map> applyWrite(const Write& write, const std::optional<Map>& current, qint64 nowUs);

// Throws docdb::Error("invalid-argument") when a value of the write would nest deeper than a
// document may; cheap, and safe on any value, so it runs before the write is copied anywhere.
void checkNesting(const Write& write);

// Appends to target the elements not already present (compared deeply and by kind).
void arrayUnionInto(Array& target, const Array& elements);

} // namespace docdb
