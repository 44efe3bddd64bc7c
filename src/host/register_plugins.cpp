#include "register_plugins.h"

#include <QDesktopServices>
#include <QDir>
#include <QNetworkAccessManager>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "data_directory.h"
#include "engine/file_opener.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "host_window_manager.h"
#include "main_window.h"

#include "platform/auth/auth.h"
#include "platform/auth/remote_backend.h"
#include "platform/connectivity/system_monitor.h"
#include "platform/deployment/embedded_network.h"
#include "platform/deployment/server_link.h"
#include "platform/deployment/server_network.h"
#include "platform/deployment/server_reachability.h"
#include "platform/deployment/server_upstream.h"
#include "platform/docdb/error.h"
#include "platform/docdb/firestore.h"
#include "platform/kvstore/store.h"
#include "platform/net/channel_client.h"
#include "platform/usb/usb_channel_handler.h"

namespace {

namespace names = engine::services;

struct Context {
    MainWindow& window;
    engine::ServiceRegistry& registry;
    QString dataDir;
    // The club's server this desk is joined to (its deployment file), if any: it then opens no
    // club of its own but its copy of the server's.
    std::optional<deployment::ServerLink> link {};
    // Set when the desk has a deployment file it can't use: it then opens no club at all.
    QString embeddedRefusal {};
    std::shared_ptr<deployment::ServerUpstream> upstream {}; // a joined desk's channel to its server
};

using Registrar = std::function<void(Context&)>;

// Opens one service; a failure is recorded with a reason for the App to show.
template <class Open>
void registerOrRecord(Context& ctx, const QString& name, const QString& what, Open open)
{
    if (ctx.dataDir.isEmpty()) {
        ctx.registry.provideFailure(name, QStringLiteral("Le dossier de données de Korvana ne peut pas être créé."));
        return;
    }
    auto record = [&](const QString& reason) {
        ctx.registry.provideFailure(name, QStringLiteral("Impossible d'ouvrir %1 : %2").arg(what, reason));
    };
    try {
        open();
    } catch (const docdb::Error& e) {
        record(e.message());
    } catch (const kvstore::Error& e) {
        record(e.message());
    } catch (const auth::AuthException& e) {
        record(e.message());
    } catch (const std::exception& e) {
        record(QString::fromUtf8(e.what()));
    }
}

// True, with the reason recorded, when the service would open the club on this machine although
// the desk belongs to a club server.
bool refusedOnAServerDesk(Context& ctx, const QString& name)
{
    if (ctx.embeddedRefusal.isEmpty())
        return false;
    ctx.registry.provideFailure(name, ctx.embeddedRefusal);
    return true;
}

void registerDatabase(Context& ctx)
{
    if (ctx.link) {
        // The channel first: the sign-in goes through it too, even when the database can't open.
        ctx.upstream = deployment::ServerUpstream::connect(*ctx.link);
        ctx.registry.provide<net::ChannelClient>(names::kServerChannel, ctx.upstream->sharedChannel());
        // The desk's copy of the whole club, following the server, every batch through its outbox.
        registerOrRecord(ctx, names::kDatabase, QStringLiteral("la base de données"), [&] {
            auto db = docdb::Firestore::open(QDir(ctx.dataDir).filePath(deployment::kDeskDatabaseFile));
            db->setUpstream(ctx.upstream);
            ctx.registry.provide<docdb::Firestore>(names::kDatabase, db);
        });
        return;
    }
    if (refusedOnAServerDesk(ctx, names::kDatabase))
        return;
    registerOrRecord(ctx, names::kDatabase, QStringLiteral("la base de données"), [&] {
        ctx.registry.provide<docdb::Firestore>(names::kDatabase,
                                               docdb::Firestore::open(ctx.dataDir + QStringLiteral("/korvana.db")));
    });
}

void registerConnectivity(Context& ctx)
{
    // A joined desk is online while the club's server answers it.
    if (ctx.upstream) {
        ctx.registry.provide<connectivity::Monitor>(
            names::kConnectivity, std::make_shared<deployment::ServerReachability>(ctx.upstream));
        return;
    }
    ctx.registry.provide<connectivity::Monitor>(names::kConnectivity, std::make_shared<connectivity::SystemMonitor>());
}

void registerAuth(Context& ctx)
{
    if (refusedOnAServerDesk(ctx, names::kAuth))
        return;
    registerOrRecord(ctx, names::kAuth, QStringLiteral("les comptes de connexion"), [&] {
        // A desk joined to a club server signs people in on the server's accounts.
        if (auto channel = ctx.registry.find<net::ChannelClient>(names::kServerChannel)) {
            auto backend = auth::RemoteBackend::create(*channel, ctx.dataDir);
            // Each batch proves its author by that account's session.
            if (ctx.upstream)
                ctx.upstream->presentSessions(backend, ctx.registry.find<docdb::Firestore>(names::kDatabase));
            ctx.registry.provide<auth::AuthService>(names::kAuth, std::make_shared<auth::AuthService>(backend));
            return;
        }
        ctx.registry.provide<auth::AuthService>(names::kAuth, std::make_shared<auth::AuthService>(ctx.dataDir));
    });
}

void registerAppCore(Context& ctx)
{
    // The client core of the cloud deployment: here the HTTP access, whose account API is answered
    // in-process by the embedded deployment, and by the club's server on a joined desk.
    if (ctx.upstream) {
        ctx.registry.provide<QNetworkAccessManager>(
            names::kNetwork, deployment::serverNetworkAccessManager(ctx.upstream->sharedChannel()));
        return;
    }
    ctx.registry.provide<QNetworkAccessManager>(names::kNetwork,
                                                deployment::EmbeddedNetworkAccessManager::forRegistry(ctx.registry));
}

void registerUsb(Context& ctx)
{
    auto handler = std::make_shared<usb::UsbChannelHandler>(ctx.registry.channel(names::kUsbChannel));
    ctx.registry.provide<usb::UsbChannelHandler>(names::kUsb, handler);
}

void registerKeyValue(Context& ctx)
{
    registerOrRecord(ctx, names::kKeyValue, QStringLiteral("les préférences locales"), [&] {
        std::shared_ptr<kvstore::Store> store = kvstore::Store::open(ctx.dataDir + QStringLiteral("/preferences.json"));
        ctx.registry.provide<kvstore::Store>(names::kKeyValue, store);
    });
}

void registerFileOpener(Context& ctx)
{
    ctx.registry.provide<engine::FileOpener>(names::kFileOpener,
        std::make_shared<engine::FileOpener>(
            [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }));
}

void registerWindowManager(Context& ctx)
{
    ctx.registry.provide<engine::WindowManager>(names::kWindowManager, std::make_shared<HostWindowManager>(&ctx.window));
}

// The 24 native services in their fixed order. Those the App never calls register nothing.
struct Plugin {
    const char* kind;
    Registrar registrar;
};

const Plugin kPlugins[] = {
    {"cloud document database", registerDatabase},
    {"cloud functions", nullptr},
    {"network connectivity", registerConnectivity},
    {"device information", nullptr},
    {"file selection", nullptr},
    {"cloud authentication", registerAuth},
    {"cloud client core", registerAppCore},
    {"realtime database", nullptr},
    {"file storage", nullptr},
    {"bluetooth low energy", nullptr},
    {"smart-card reader", nullptr}, // the App calls pcsc-lite itself
    {"thermal printer", nullptr},
    {"usb device events", registerUsb},
    {"window close interception", nullptr},
    {"text messaging", nullptr},
    {"open file", registerFileOpener},
    {"standard directories", registerKeyValue}, // the local key-value store lives in them
    {"pdf printing", nullptr},
    {"screen information", nullptr},
    {"key-value preferences", nullptr},
    {"embedded sql", nullptr},
    {"pdf viewer", nullptr},
    {"url opening", nullptr},
    {"window manager", registerWindowManager},
};

} // namespace

void registerAllPlugins(MainWindow& window, engine::ServiceRegistry& registry)
{
    const QString directory = dataDirectory();
    Context ctx { window, registry, directory };
    if (!directory.isEmpty()) {
        try {
            ctx.link = deployment::readServerLink(directory);
        } catch (const deployment::ServerLinkError&) {
            ctx.embeddedRefusal = deployment::embeddedClubRefusal(directory); // names the unusable file
        }
    }
    for (const Plugin& plugin : kPlugins) {
        if (plugin.registrar)
            plugin.registrar(ctx);
    }
}
