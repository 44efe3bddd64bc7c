/*
 * Builds the account API of a desk joined to a club server. Each ApiRequest is sent over a
 * ChannelClient as the wire "api" operation, and the answer's fields are decoded back into an
 * ApiAnswer. The resulting handler plugs into EmbeddedNetworkAccessManager under the deployment's
 * base addresses.
 */
#include "platform/deployment/server_network.h"

#include "platform/deployment/account_api_wire.h"
#include "platform/docdb/error.h"
#include "platform/net/channel_client.h"

namespace deployment {

namespace {

// Parameters, not captures: the task holds what it uses.
QCoro::Task<ApiAnswer> askServer(std::shared_ptr<net::ChannelClient> channel, ApiRequest request)
{
    auto ask = channel->request(wire::kApi, wire::requestFields(request));
    const QJsonObject fields = co_await ask;
    // An answer that can't be decoded throws kDataLoss, which the embedded reply reports as
    // UnknownServerError rather than a refused connection.
    const std::optional<ApiAnswer> answer = wire::answerFrom(fields);
    if (!answer)
        throw docdb::Error(
            docdb::codes::kDataLoss, QStringLiteral("Le serveur du club a envoyé une réponse illisible (api)."));
    co_return *answer;
}

} // namespace

ApiHandler accountApiOnServer(std::shared_ptr<net::ChannelClient> channel)
{
    // The lambda holds the channel's shared_ptr, so the channel lives as long as any copy of the
    // handler.
    return [channel](ApiRequest request) { return askServer(channel, std::move(request)); };
}

std::shared_ptr<EmbeddedNetworkAccessManager> serverNetworkAccessManager(std::shared_ptr<net::ChannelClient> channel)
{
    return std::make_shared<EmbeddedNetworkAccessManager>(
        accountApiOnServer(std::move(channel)), EmbeddedNetworkAccessManager::deploymentBaseUrls());
}

} // namespace deployment
