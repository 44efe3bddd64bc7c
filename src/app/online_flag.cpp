#include "online_flag.h"

namespace app {

namespace {
// Until the first check has finished the desk is assumed online: a sale is then refused
// only once the machine is known to be offline.
bool g_online = true;
} // namespace

bool isOnline()
{
    return g_online;
}

void detail::setOnline(bool online)
{
    g_online = online;
}

} // namespace app
