#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

#include "platform/deployment/embedded_network.h"
#include "support/http/loopback_server.h"

namespace engine {
class ServiceRegistry;
}

namespace testsupport {

// The App's network manager of the embedded deployment, with a seam: each request to the
// account API takes the next scripted reply, which the loopback server gives, or, when none is
// left, goes to the embedded API. The web and the functions API share one base address, so a
// script tells them apart by the order of the requests. Every API request is recorded.
class ApiSeamNetwork : public deployment::EmbeddedNetworkAccessManager {
public:
    struct Sent {
        QByteArray method;
        QString path; // below the base address, percent-encoded
        QByteArray body;
        bool scripted = false;
    };

    // Registers itself as the App's network manager in the registry.
    static std::shared_ptr<ApiSeamNetwork> install(engine::ServiceRegistry& registry);

    explicit ApiSeamNetwork(engine::ServiceRegistry& registry);

    // The next API request gets this answer from the loopback server.
    void script(int status, QByteArray body = {}, QByteArray reason = "OK");

    const std::vector<Sent>& sent() const { return m_sent; }
    void clearSent() { m_sent.clear(); }
    std::size_t scriptsLeft() const { return m_scripts.size(); }
    LoopbackServer& server() { return m_server; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    LoopbackServer m_server;
    std::deque<LoopbackServer::Reply> m_scripts;
    std::vector<Sent> m_sent;
};

} // namespace testsupport
