#pragma once

#include "engine/coded_error.h"

namespace net {

// A failure of the transport outside a channel: a certificate that can't be made or read, a
// port that can't be opened. code() is "io" or "invalid". A failure of the channel itself
// reaches callers as docdb::Error "unavailable".
class Error : public engine::CodedError {
public:
    using CodedError::CodedError;
};

} // namespace net
