#pragma once

#include "platform/docdb/write.h"

#include <string>
#include <vector>

namespace docdb::codec {

// The text form of a batch of writes, sentinels included (the values in the documents' form),
// so that a batch can be kept in a desk's outbox and sent again exactly. decodeWrites throws
// docdb::Error("data-loss") on a text that is not such a batch.
std::string encodeWrites(const std::vector<Write>& writes);
std::vector<Write> decodeWrites(const std::string& text);

} // namespace docdb::codec
