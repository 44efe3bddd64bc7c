// Child process of the crash-safety tests.
//   crash_writer write <file> <collection>  commits batches of 50 documents forever, printing "committed <n>"
//                              into <collection> after each commit has returned
//   crash_writer hold <file>   opens the database, prints "ready" and waits to be killed
#include "platform/docdb/docdb.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

constexpr int kBatchSize = 50;

QCoro::Task<> writeForever(std::shared_ptr<docdb::Firestore> db, QString collection)
{
    for (qint64 n = 0;; ++n) {
        auto batch = db->batch();
        for (int j = 0; j < kBatchSize; ++j)
            batch.set(db->collection(collection).doc(QStringLiteral("b%1_%2").arg(n).arg(j)),
                { { "batch", n }, { "j", j }, { "filler", QString(200, QLatin1Char('x')) } });
        batch.set(db->collection("meta").doc(collection), { { "batch", n } });
        auto commit = batch.commit();
        co_await commit;
        std::printf("committed %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString mode = QString::fromUtf8(argv[1]);
    std::shared_ptr<docdb::Firestore> db;
    try {
        db = docdb::Firestore::open(QString::fromUtf8(argv[2]));
    } catch (const docdb::Error& e) {
        std::printf("error %s\n", e.code().toUtf8().constData());
        return 1;
    }
    if (mode == QStringLiteral("hold")) {
        std::printf("ready\n");
        std::fflush(stdout);
    } else {
        writeForever(db, argc > 3 ? QString::fromUtf8(argv[3]) : QStringLiteral("crash"));
    }
    return app.exec();
}
