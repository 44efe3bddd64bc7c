/*
 * Runs a separate writer program as a child process and reads its stdout: "committed N" after each
 * batch, or "ready" once it holds the file. The first test kills the writer after a chosen number
 * of acknowledged batches. It then reopens the file and checks that each stored batch is whole,
 * that every acknowledged one survived, and that the meta marker matches the last stored batch.
 * The second test checks that opening a file another process holds fails with failed-precondition,
 * and succeeds once that process is dead.
 */
#include "support/docdb/temp_database.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using namespace docdb;
using testsupport::await;

namespace {

// The number of documents each complete batch must hold.
constexpr int kBatchSize = 50;

// Reads the child's acknowledgements until it has reported `count` commits.
qint64 waitForCommits(QProcess& child, qint64 count)
{
    // -1 means no commit seen yet. Batches count from 0, so `count` commits means last reaches
    // count - 1.
    qint64 last = -1;
    QByteArray pending;
    while (last + 1 < count) {
        // After 60 s with no output, the function returns the last index seen so far; the caller's
        // assertion then fails.
        if (!child.waitForReadyRead(60000))
            break;
        pending += child.readAllStandardOutput();
        qsizetype nl;
        // Only complete lines are parsed; a partial line waits in pending for the rest of its
        // bytes.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.startsWith("committed "))
                last = line.mid(10).toLongLong();
        }
    }
    return last;
}

} // namespace

TEST(DocdbCrash, KilledWriterLeavesWholeBatchesAndEveryAcknowledgedOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crash.sqlite"));
    for (qint64 killAfter : { 3, 17, 41 }) {
        // Each run writes a collection of its own, so that no earlier run hides a torn batch.
        const QString collection = QStringLiteral("crash%1").arg(killAfter);
        QProcess child;
        child.start(QStringLiteral(DOCDB_CRASH_WRITER), { QStringLiteral("write"), path, collection });
        ASSERT_TRUE(child.waitForStarted());
        const qint64 acknowledged = waitForCommits(child, killAfter);
        child.kill(); // SIGKILL, wherever it is
        child.waitForFinished();
        // Reaching killAfter - 1 shows the child acknowledged at least killAfter batches before it
        // was killed.
        ASSERT_GE(acknowledged, killAfter - 1);

        auto db = Firestore::open(path);
        std::map<qint64, int> perBatch;
        // Pages 1000 at a time, resuming after the last document of each page, and tallies
        // documents by their batch field.
        QuerySnapshot chunk = await(db->collection(collection).limit(1000).get());
        while (!chunk.empty()) {
            for (const auto& d : chunk.docs())
                ++perBatch[d.get("batch").toInteger()];
            chunk = await(db->collection(collection).startAfter(chunk.docs().back()).limit(1000).get());
        }
        // The batch index last recorded in the meta document for this collection.
        const qint64 last = await(db->collection("meta").doc(collection).get()).get("batch").toInteger();
        // Every batch that is there is whole; the last one stored matches the marker written with it.
        for (const auto& [batch, count] : perBatch)
            EXPECT_EQ(count, kBatchSize) << "batch " << batch;
        ASSERT_FALSE(perBatch.empty());
        EXPECT_EQ(perBatch.rbegin()->first, last);
        // Every acknowledged batch survived, and nothing beyond the last one stored.
        EXPECT_GE(last, acknowledged);
        // With the highest key equal to last, last + 1 distinct batches means none from 0 to last
        // is missing.
        EXPECT_EQ(perBatch.size(), std::size_t(last + 1));
        for (qint64 b = 0; b <= acknowledged; ++b)
            EXPECT_EQ(perBatch.count(b), 1u) << "acknowledged batch " << b << " is missing";
    }
}

TEST(DocdbCrash, AnotherProcessHoldingTheFileIsRefusedUntilItDies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.sqlite"));
    QProcess child;
    child.start(QStringLiteral(DOCDB_CRASH_WRITER), { QStringLiteral("hold"), path });
    ASSERT_TRUE(child.waitForStarted());
    // "ready" means the child holds the file, so the open below must meet the lock.
    ASSERT_TRUE(child.waitForReadyRead(60000));
    ASSERT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("ready"));
    try {
        Firestore::open(path);
        FAIL() << "opened a held file";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), QStringLiteral("failed-precondition"));
        EXPECT_EQ(
            e.message(), QStringLiteral("La base de données est déjà utilisée par une autre instance de Korvana."));
    }
    child.kill();
    child.waitForFinished();
    // Once the holder is dead, the same path opens.
    EXPECT_NO_THROW(Firestore::open(path));
}
