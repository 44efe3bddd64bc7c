#pragma once

#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/deployment/account_api.h"

namespace engine {
class ServiceRegistry;
}

namespace deployment {

// Answers one request of the account API. An exception fails the reply as a network error:
// docdb::Error "unavailable" as a refused connection, anything else as a server that did not
// answer.
using ApiHandler = std::function<QCoro::Task<ApiAnswer>(ApiRequest request)>;

// The App's network manager in the embedded deployment: requests under one of the account
// API's base addresses are answered in-process by AccountApi through a reply of our own, so the
// client's code path (status, JSON body, time-outs, abort) is the real one. No port is opened;
// every other request goes to the network as usual. A joined desk hands them to its club
// server instead (server_network.h), through the same reply.
class EmbeddedNetworkAccessManager : public QNetworkAccessManager {
public:
    // baseUrls: the API's base addresses (paths ending in "/api/"); duplicates are fine.
    EmbeddedNetworkAccessManager(
        std::shared_ptr<AccountApi> api, const QStringList& baseUrls, QObject* parent = nullptr);
    EmbeddedNetworkAccessManager(ApiHandler handler, const QStringList& baseUrls, QObject* parent = nullptr);
    // The deployment's two base addresses and its sign-in domain, from the build settings.
    static std::shared_ptr<EmbeddedNetworkAccessManager> forRegistry(engine::ServiceRegistry& registry);
    // The deployment's two base addresses, from the build settings.
    static QStringList deploymentBaseUrls();

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    // The path below the base address that url falls under, or a null string.
    QString relativePath(const QUrl& url) const;

    ApiHandler m_handler;
    std::vector<QUrl> m_bases;
};

} // namespace deployment
