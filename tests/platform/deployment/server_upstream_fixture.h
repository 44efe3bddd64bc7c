#pragma once

#include <gtest/gtest.h>

#include "platform/deployment/server_upstream.h"
#include "platform/docdb/docdb.h"
#include "platform/net/channel_client.h"
#include "server/club_server.h"
#include "support/deployment/loopback_club.h"
#include "support/wait_for.h"

namespace upstreamtest {

using testsupport::Desk;

// Two desks and a server on loopback, in this process.
class ServerUpstreamTest : public ::testing::Test, protected testsupport::LoopbackClub { };

} // namespace upstreamtest
