/*
 * Checks how the server directory reads the limits block of its settings file. With no block, each
 * limit keeps the ChannelLimits default and the nesting limit keeps net::kMaxMessageNesting. A
 * full block is taken as written, and each bad block makes openDirectory throw a DirectoryError
 * that names the file and the reason.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "server/server_directory.h"

namespace {

// The limits of server.json: each missing one keeps its default, each given one is a whole
// number in its range, and anything else keeps the server from starting with a reason.
TEST(ServerDirectory, ReadsTheLimitsOfItsSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString directory = dir.filePath(QStringLiteral("server"));
    // Prepared and finished with no settings, so the directory opens; server.json is then
    // overwritten before each open.
    server::prepareDirectory(directory);
    server::finishDirectory(directory, {});
    // Truncates and rewrites the settings file; the QFile is closed when the lambda returns, so
    // openDirectory reads the whole text.
    const auto withSettings = [&](const QByteArray& json) {
        QFile file(QDir(directory).filePath(server::kConfigFile));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    };

    // Default-constructed limits give the values a missing block must keep.
    const net::ChannelLimits defaults;
    withSettings(R"({"port": 7443})");
    server::Config config = server::openDirectory(directory);
    EXPECT_EQ(config.limits.maxNesting, net::kMaxMessageNesting);
    EXPECT_EQ(config.limits.connectionsPerAddress, defaults.connectionsPerAddress);
    EXPECT_EQ(config.limits.requestsPerSecond, defaults.requestsPerSecond);
    EXPECT_EQ(config.limits.requestBurst, defaults.requestBurst);
    EXPECT_EQ(config.limits.floodRefusals, defaults.floodRefusals);

    withSettings(R"({"port": 7443, "limits": {"messageNesting": 8, "connectionsPerAddress": 3,
        "requestsPerSecond": 5, "requestBurst": 20, "floodRefusals": 7}})");
    config = server::openDirectory(directory);
    EXPECT_EQ(config.port, 7443);
    EXPECT_EQ(config.limits.maxNesting, 8);
    EXPECT_EQ(config.limits.connectionsPerAddress, 3);
    EXPECT_EQ(config.limits.requestsPerSecond, 5);
    EXPECT_EQ(config.limits.requestBurst, 20);
    EXPECT_EQ(config.limits.floodRefusals, 7);

    // Reasons are matched as substrings, so a case may give only the start of a message:
    // requestBurst must lie from 1 to 1000000, messageNesting from 4 to 1000, and a misspelt key
    // is refused, not ignored.
    struct Case {
        const char* limits;
        const char* reason;
    } refused[] = {
        { R"([])", "« limits » doit être un objet." },
        { R"({"requestBurst": 0})", "le réglage « requestBurst » doit être un nombre entier de 1 à 1000000." },
        { R"({"requestsPerSecond": 2.5})", "« requestsPerSecond » doit être un nombre entier" },
        { R"({"connectionsPerAddress": "8"})", "« connectionsPerAddress » doit être un nombre entier" },
        { R"({"messageNesting": 2})", "« messageNesting » doit être un nombre entier de 4 à 1000." },
        { R"({"messageNesting": 100000})", "« messageNesting » doit être un nombre entier de 4 à 1000." },
        { R"({"requestBurts": 10})", "le réglage « requestBurts » est inconnu" },
    };
    for (const Case& c : refused) {
        // Each refused block comes with a valid port, so the limits alone cause the refusal.
        withSettings(QByteArray(R"({"port": 7443, "limits": )") + c.limits + "}");
        try {
            server::openDirectory(directory);
            // Reached only when openDirectory returns instead of throwing.
            ADD_FAILURE() << c.limits << ": accepted";
        } catch (const server::DirectoryError& e) {
            // Every bad limit gives the code not-server, with a message holding both the reason
            // and the file's name.
            EXPECT_EQ(e.code(), QStringLiteral("not-server")) << c.limits;
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.reason))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(server::kConfigFile)) << e.message().toStdString();
        }
    }
}

} // namespace
