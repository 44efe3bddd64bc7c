#pragma once

#include "platform/docdb/error.h"
#include "platform/docdb/value.h"
#include "platform/docdb/write.h"

#include <cstddef>
#include <string>

namespace docdb::codec {

// Deepest nesting of maps and arrays in a document, as in the cloud database: the map or array
// of a top-level field is level 1.
inline constexpr int kMaxNesting = 20;

// Largest stored form of a document, in bytes: the cloud database's own limit (1 MiB).
inline constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

// Throws docdb::Error("invalid-argument") when v, a map or array at the given level, or what it
// holds nests deeper than kMaxNesting. Looks no deeper than that, so any value can be checked
// before it is copied.
void checkNesting(const Value& v, int level);

// The stored form of a document: JSON text in which integers are written without a fraction,
// doubles always with one ("1500.0"), timestamps as {"$ts": microseconds} and map keys that
// start with '$' with one more '$'. Throws docdb::Error("invalid-argument") for values that
// can't be stored (sentinels, NaN, infinities, nesting deeper than kMaxNesting, texts holding
// NUL or a lone surrogate) and, for encode, for a document whose form would exceed
// kMaxDocumentBytes: it stops as soon as the texts alone pass it.
std::string encode(const Map& document);
std::string encodeValue(const Value& value);

// Throws docdb::Error("data-loss") when the text is not a document of that form, also when it
// is nested deeper than a document may be (read without recursion) or holds an integer beyond
// 64 bits. The error's message is the reason in French, its detail the parser's own text.
Map decode(const std::string& json);
Value decodeValue(const std::string& json);

// The text of a batch of writes, so that it can travel and wait in an outbox: a JSON array of
// {"op": "set"|"update"|"delete", "collection", "id", "data" (set), "merge" (set, when true),
// "fields": [[[segment, ...], value], ...] (update)}, values in the form of documents, write
// sentinels as {"$serverTimestamp": true}, {"$deleteField": true}, {"$arrayUnion": [...]}.
// encodeWrites throws docdb::Error("invalid-argument") for what the stored form can't hold
// (NaN, NUL, lone surrogates, nesting deeper than kMaxNesting); decodeWrites throws it for a
// text that is not such a batch. A batch read back commits as the original would, errors
// included.
std::string encodeWrites(const std::vector<Write>& writes);
std::vector<Write> decodeWrites(const std::string& json);

// The data-loss reasons of a stored document longer than kMaxDocumentBytes (so that callers can
// refuse it before reading it) and of one whose text is not JSON.
Error tooLargeToRead(std::size_t bytes);
Error notJson(const QString& detail = {});

} // namespace docdb::codec
