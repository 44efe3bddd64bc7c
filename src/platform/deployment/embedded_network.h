#pragma once

#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <vector>

namespace engine {
class ServiceRegistry;
}

namespace deployment {

class AccountApi;

// The App's network manager in the embedded deployment: requests under one of the account
// API's base addresses are answered in-process by AccountApi through a reply of our own, so the
// client's code path (status, JSON body, time-outs, abort) is the real one. No port is opened;
// every other request goes to the network as usual.
class EmbeddedNetworkAccessManager : public QNetworkAccessManager {
public:
    // baseUrls: the API's base addresses (paths ending in "/api/"); duplicates are fine.
    EmbeddedNetworkAccessManager(
        std::shared_ptr<AccountApi> api, const QStringList& baseUrls, QObject* parent = nullptr);
    // The deployment's two base addresses and its sign-in domain, from the build settings.
    static std::shared_ptr<EmbeddedNetworkAccessManager> forRegistry(engine::ServiceRegistry& registry);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    // The path below the base address that url falls under, or a null string.
    QString relativePath(const QUrl& url) const;

    std::shared_ptr<AccountApi> m_api;
    std::vector<QUrl> m_bases;
};

} // namespace deployment
