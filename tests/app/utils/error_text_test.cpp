/*
 * Checks that errorText turns an unreadable-document error into a French line naming the
 * document's path, and that the JSON parser's own message, when present, is logged but never
 * shown. LogRecorder collects Qt log messages into a global list while it lives. failureOf runs a
 * throwing function and hands its exception to errorText.
 */
#include "utils/error_text.h"

#include "platform/docdb/codec.h"
#include "platform/docdb/error.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Global, because a Qt message handler is a plain function pointer and cannot carry state.
QStringList g_logged;

void record(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_logged.append(message);
}

// What the App logs while it lives.
class LogRecorder {
public:
    // Keeps the previous handler to restore on destruction, and clears the list so each case
    // starts empty.
    LogRecorder() : m_previous(qInstallMessageHandler(record)) { g_logged.clear(); }
    ~LogRecorder() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return g_logged; }

private:
    QtMessageHandler m_previous;
};

// Answers a null exception_ptr when the action does not throw.
std::exception_ptr failureOf(void (*action)())
{
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

} // namespace

// The user reads the French line that names the document; the JSON parser's own text goes to
// standard error only.
TEST(ErrorText, UnreadableDocumentsShowTheFrenchLineAndLogTheParserTextOnly)
{
    const struct {
        const char* name;
        void (*fail)();
        QString shown;
        QString logged; // empty: nothing logged
    } cases[] = {
        { "parser's text",
            [] {
                try {
                    // Truncated JSON makes decode throw; that error becomes the cause of the
                    // unreadable-document error.
                    docdb::codec::decode("{\"nom\":");
                } catch (const docdb::Error& e) {
                    throw docdb::Error::unreadable(QStringLiteral("membres/m1"), e);
                }
            },
            QStringLiteral("Document illisible (membres/m1) : son texte n'est pas du JSON."),
            QStringLiteral("json.exception.parse_error") },
        { "no detail",
            [] {
                // A data-loss cause with no parser text: its message becomes the shown detail and
                // nothing is logged.
                throw docdb::Error::unreadable(QStringLiteral("abonnements/a1"),
                    docdb::Error(docdb::codes::kDataLoss, QStringLiteral("un entier ne tient pas sur 64 bits")));
            },
            QStringLiteral("Document illisible (abonnements/a1) : un entier ne tient pas sur 64 bits."), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        const QString shown = errorText(failureOf(c.fail));
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(shown.contains(QStringLiteral("json")));
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
            continue;
        }
        // Exactly one log line, which starts with the shown text and carries the parser's text.
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().front().startsWith(c.shown)) << log.lines().front().toStdString();
        EXPECT_TRUE(log.lines().front().contains(c.logged)) << log.lines().front().toStdString();
    }
}
