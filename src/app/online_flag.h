#pragma once

// The process-wide online flag: true while the database client may use the network.
// Written only by the root's connectivity rules.
namespace app {

bool isOnline();

namespace detail {
void setOnline(bool online);
}

} // namespace app
