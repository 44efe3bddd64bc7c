#pragma once

#include <memory>

#include "platform/deployment/embedded_network.h"

namespace net {
class ChannelClient;
}

namespace deployment {

// The account API of a desk joined to a club server: each request goes to korvana-server over
// the desk's channel (the "api" operation of account_api_wire.h) and the server's AccountApi
// answers it, with the caller's ID token, on the club's accounts. The answer comes back as the
// same HTTP status and body as on a single machine. While the server can't be reached the
// request fails as a refused connection.
ApiHandler accountApiOnServer(std::shared_ptr<net::ChannelClient> channel);

// The App's network manager on a joined desk: the deployment's base addresses answered by
// accountApiOnServer.
std::shared_ptr<EmbeddedNetworkAccessManager> serverNetworkAccessManager(std::shared_ptr<net::ChannelClient> channel);

} // namespace deployment
