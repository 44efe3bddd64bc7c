/*
 * Builds, once per club, a data directory the launch bench can start the App on. prepare picks the
 * club's directory and returns it at once when its "prepared" marker exists; otherwise it wipes
 * it, seeds a fresh store through seed, and starts the App once to sign in. The seeding order
 * matters: query shapes are declared before bulk writes, the club and administrator come next, and
 * shapes are built last. Exceptions while seeding become the Desk's error, and the marker is
 * written only after the signed-in first start exits cleanly.
 */
#include "launch_store.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "admin/club_setup.h"
#include "admin/demo_club.h"
#include "app_run.h"
#include "bench_store.h"
#include "models/presence.h"
#include "models/query_shapes.h"
#include "platform/auth/auth.h"
#include "platform/docdb/docdb.h"
#include "support/documents.h"

#include <qcoro/qcorotimer.h>

namespace launchbench {

namespace {

const QString kTelephone = QStringLiteral("620000001");
const QString kPassword = QStringLiteral("Bench-Desk-2026"); // a throwaway store's administrator
constexpr int kPresencesDuJour = 500;

QString benchDir()
{
    const QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR");
    return dir.isEmpty() ? QStringLiteral("/tmp/korvana-bench") : dir;
}

// The database benchmarks' store of that club, written into database with the App's query shapes
// declared first: their side tables are written with the documents, not filled afterwards.
void writeStore(Club club, docdb::Firestore& db)
{
    queryshapes::declare(db);
    bench::fill(db, club == Club::large ? bench::Shape { 20000, 100000, 500000 } : bench::Shape { 500, 1000, 5000 });
}

// The App writes whole amounts and refuses to read a subscription whose total is not one; the
// database benchmarks' store has a fractional total on one subscription in seven.
void makeAmountsWhole(docdb::Firestore& db)
{
    const docdb::Query fractional
        = db.collection(QStringLiteral("abonnements")).where("montantTotal", docdb::Operator::Equal, 190000.5);
    // Each commit rewrites the matched documents so they no longer match, so every query returns
    // the next 500 and an empty answer ends the loop.
    while (true) {
        const docdb::QuerySnapshot chunk = bench::run(fractional.limit(500).get());
        if (chunk.empty())
            return;
        auto batch = db.batch();
        for (const docdb::DocumentSnapshot& doc : chunk.docs())
            batch.update(db.collection(QStringLiteral("abonnements")).doc(doc.id()), { { "montantTotal", 190000 } });
        bench::run(batch.commit());
    }
}

void addPresencesOfToday(docdb::Firestore& db)
{
    const QDate today = QDate::currentDate();
    auto batch = db.batch();
    // Arrivals are one minute apart from 07:00: i = 0 arrives at 07:00, i = 499 at 15:19.
    for (int i = 0; i < kPresencesDuJour; ++i) {
        batch.set(db.collection(Presence::kCollection).doc(QStringLiteral("bench-today-%1").arg(i)),
            testsupport::presenceDocument(bench::membreOf(i), today, QDateTime(today, QTime(7, 0)).addSecs(60 * i)));
    }
    bench::run(batch.commit());
}

void buildDeclaredShapes(docdb::Firestore& db)
{
    queryshapes::declare(db);
    for (const docdb::QueryShape& shape : queryshapes::all()) {
        // Polls every 20 ms so that no shape is still building when a launch is timed.
        while (!db.ready(shape))
            bench::run(QCoro::sleepFor(std::chrono::milliseconds(20)));
    }
}

QString seed(Club club, const QString& data)
{
    auto db = docdb::Firestore::open(data + QStringLiteral("/korvana.db"));
    // The demo club gets no bench store; its data comes from loadDemo once the club and its
    // administrator exist.
    if (club != Club::demo)
        writeStore(club, *db);
    auth::AuthService accounts(data);
    const admin::ClubOptions options { kTelephone, QStringLiteral("Aminata Sylla"), QStringLiteral("Club Kaloum"), {} };
    bench::run(admin::initClub(db, accounts, options, kPassword));
    if (club == Club::demo)
        bench::run(admin::loadDemo(db, accounts, kPassword));
    else {
        makeAmountsWhole(*db);
        addPresencesOfToday(*db);
    }
    buildDeclaredShapes(*db);
    return {};
}

} // namespace

Desk prepare(Club club)
{
    Desk desk;
    // Indexed by the enum's value: demo 0, small 1, large 2, so Club::small maps to
    // "/app-launch-1k".
    const char* const names[] = { "/app-launch-demo", "/app-launch-1k", "/app-launch-100k" };
    desk.root = benchDir() + QLatin1String(names[int(club)]);
    const QString done = desk.root + QStringLiteral("/prepared");
    // The marker exists only after a complete preparation, so a failed or interrupted one is
    // redone from scratch on the next call.
    if (QFileInfo::exists(done))
        return desk;
    std::fprintf(stderr, "preparing %s ...\n", qPrintable(desk.root));
    QDir(desk.root).removeRecursively();
    const QString data = desk.root + QStringLiteral("/share/korvana");
    QDir().mkpath(data);
    // The data directory is readable, writable and searchable by its owner only.
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    try {
        desk.error = seed(club, data);
    } catch (const std::exception& e) {
        desk.error = QString::fromUtf8(e.what());
    }
    if (!desk.error.isEmpty())
        return desk;
    // The first start has no session: it signs in as the administrator does.
    AppRun first(desk.root, "signin", kTelephone, kPassword);
    // The first start must both reach its "done" mark and exit with status 0.
    if (!first.waitFor("done") || first.waitForExit() != 0) {
        desk.error = QStringLiteral("the first start did not reach the hub: ") + first.problems();
        return desk;
    }
    // An empty file is enough: only its existence is checked.
    QFile(done).open(QIODevice::WriteOnly);
    return desk;
}

} // namespace launchbench
