#pragma once

#include "platform/docdb/value.h"

#include <string>

namespace docdb::codec {

// The stored form of a document: JSON text in which integers are written without a fraction,
// doubles always with one ("1500.0"), timestamps as {"$ts": microseconds} and map keys that
// start with '$' with one more '$'. Throws docdb::Error("invalid-argument") for values that
// can't be stored (sentinels, NaN, infinities).
std::string encode(const Map& document);
std::string encodeValue(const Value& value);

// Throws docdb::Error("data-loss") when the text is not a document of that form.
Map decode(const std::string& json);
Value decodeValue(const std::string& json);

} // namespace docdb::codec
