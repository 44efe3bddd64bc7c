/*
 * Sends each request under the functions API base either to a scripted reply from the loopback
 * server or, when no script is left, to the embedded manager, and records it in either case.
 * `install` builds the manager and hands it to the registry under the network service name.
 * `script` queues replies, and `createRequest` uses them first in first out. A scripted request is
 * readdressed to the loopback server's base with the same path. Its reply is moved onto the
 * server's queue just before the request is created, so the server's answer to it comes from that
 * queue.
 */
#include "support/http/api_seam_network.h"

#include <QNetworkRequest>
#include <deployment_settings.h>

#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "platform/deployment/account_api.h"

namespace testsupport {

// The returned pointer is the same object the registry gets, so the test can keep scripting and
// reading `sent()` after installing it.
std::shared_ptr<ApiSeamNetwork> ApiSeamNetwork::install(engine::ServiceRegistry& registry)
{
    auto network = std::make_shared<ApiSeamNetwork>(registry);
    registry.provide<QNetworkAccessManager>(engine::services::kNetwork, network);
    return network;
}

// The embedded manager is given an account API built on the registry and the deployment's email
// domain, plus the web and functions base addresses.
ApiSeamNetwork::ApiSeamNetwork(engine::ServiceRegistry& registry) :
    deployment::EmbeddedNetworkAccessManager(
        std::make_shared<deployment::AccountApi>(registry, QString::fromUtf8(deployment::kEmailDomain)),
        { QString::fromUtf8(deployment::kWebApiBaseUrl), QString::fromUtf8(deployment::kFunctionsApiBaseUrl) })
{
}

void ApiSeamNetwork::script(int status, QByteArray body, QByteArray reason)
{
    // Stored in the field order of LoopbackServer::Reply (status, reason, body), which differs
    // from the parameter order, with no extra headers.
    m_scripts.push_back({ status, std::move(reason), std::move(body), {} });
}

QNetworkReply* ApiSeamNetwork::createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    // Fully encoded so that both the prefix test and the recorded path are percent-encoded.
    const QString url = request.url().toString(QUrl::FullyEncoded);
    const QString base = QString::fromUtf8(deployment::kFunctionsApiBaseUrl);
    // Requests outside the functions base are neither recorded nor scripted.
    if (!url.startsWith(base))
        return EmbeddedNetworkAccessManager::createRequest(op, request, outgoingData);

    // The App's client sends DELETE as such and every other method as a custom verb.
    const QByteArray method = op == DeleteOperation
        ? QByteArrayLiteral("DELETE")
        : request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    // The path is the URL minus the base: base "…/api/" and URL "…/api/users/1" give "users/1".
    Sent sent { method, url.mid(base.size()), {}, !m_scripts.empty() };
    if (outgoingData) {
        sent.body = outgoingData->readAll();
        outgoingData->seek(0); // the reply reads it again
    }
    m_sent.push_back(sent);
    // An unscripted request is still recorded, with `scripted` false, and goes to the embedded
    // API.
    if (m_scripts.empty())
        return EmbeddedNetworkAccessManager::createRequest(op, request, outgoingData);

    m_server.queued.push_back(m_scripts.front());
    m_scripts.pop_front();
    QNetworkRequest forwarded(request);
    // StrictMode is used because the path is already encoded. The plain QNetworkAccessManager path
    // is called so the embedded manager does not handle the readdressed request.
    forwarded.setUrl(QUrl(m_server.baseUrl() + sent.path, QUrl::StrictMode));
    return QNetworkAccessManager::createRequest(op, forwarded, outgoingData);
}

} // namespace testsupport
