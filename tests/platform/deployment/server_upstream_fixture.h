#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "admin/club_setup.h"
#include "platform/auth/auth.h"
#include "platform/auth/remote_backend.h"
#include "platform/deployment/server_upstream.h"
#include "platform/docdb/docdb.h"
#include "platform/net/channel_client.h"
#include "server/club_server.h"
#include "support/demo_club.h"
#include "support/deployment/loopback_club.h"
#include "support/wait_for.h"

namespace upstreamtest {

using testsupport::Desk;
using testsupport::SignedIn;

// Two desks and a server on loopback, in this process, and the club's people on the server.
class ServerUpstreamTest : public ::testing::Test, protected testsupport::LoopbackClub { };

} // namespace upstreamtest
