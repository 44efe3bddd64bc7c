#pragma once

// Two clubs searched as the desk searches them: 1,000 and 100,000 subscriptions, five per member,
// the members' and subscriptions' terms built by the App's own writers (last names of ten
// families, telephones typed with spaces). Generated once under $KORVANA_BENCH_DIR.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>

#include "app_services.h"
#include "club_store.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "models/abonnement.h"
#include "models/membre.h"
#include "models/model_support.h"
#include "models/query_shapes.h"
#include "platform/docdb/docdb.h"
#include "platform/kvstore/store.h"

namespace benchsearch {

using benchclub::run;

inline const char* const kPrenoms[]
    = { "Mamadou", "Fatoumata", "Ibrahima", "Aissatou", "Alpha", "Mariama", "Ousmane", "Kadiatou", "Sekou", "Hawa" };
inline const char* const kNoms[]
    = { "Diallo", "Bah", "Barry", "Camara", "Soumah", "Keita", "Conde", "Sylla", "Toure", "Kouyaté" };

// 62x xx xx xx, as typed at the desk: member m of every store has the same number.
inline QString telephoneOf(int m)
{
    const QString digits = QStringLiteral("62%1").arg(m, 7, 10, QLatin1Char('0'));
    return digits.left(3) + u' ' + digits.mid(3, 2) + u' ' + digits.mid(5, 2) + u' ' + digits.mid(7, 2);
}

inline docdb::Map membreOf(int m)
{
    return { { "prenom", QString::fromUtf8(kPrenoms[(m / 10) % 10]) }, { "nom", QString::fromUtf8(kNoms[m % 10]) },
        { "telephone", telephoneOf(m) } };
}

inline void generate(const QString& path, int abonnements)
{
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    auto db = docdb::Firestore::open(path);
    const qint64 nowUs = engine::Clock::instance().nowUs();
    benchclub::BulkWriter writer(db);
    const int membres = abonnements / benchclub::kAbonnementsParMembre;
    for (int m = 0; m < membres; ++m) {
        const docdb::Map membre = membreOf(m);
        const QString id = QStringLiteral("m%1").arg(m);
        docdb::Map doc = membre;
        doc.insert("search_terme",
            modelsupport::memberSearchTerms(
                membre.value("prenom").toText(), membre.value("nom").toText(), membre.value("telephone").toText()));
        doc.insert("telephone_normalise", Membre::normaliserTelephone(membre.value("telephone").toText()));
        doc.insert("nombreAbonnements", benchclub::kAbonnementsParMembre);
        writer.set("membres", id, std::move(doc));
        docdb::Map copie = membre;
        copie.insert("id", id);
        for (int k = 0; k < benchclub::kAbonnementsParMembre; ++k) {
            // Sold one after another over the years, a member's five a month apart.
            const qint64 startUs
                = nowUs - qint64(membres - m) * 3600LL * 1000 * 1000 - qint64(4 - k) * 30 * 86400LL * 1000 * 1000;
            const qint64 endUs = startUs + 30 * benchclub::kDayUs;
            docdb::Map abonnement = benchclub::abonnementOf(copie, startUs, endUs);
            abonnement.insert("search_terme", Abonnement::searchTermsFromMembre(copie));
            writer.set("abonnements", QStringLiteral("a%1_%2").arg(m).arg(k), std::move(abonnement));
        }
    }
    writer.finish();
}

// One club's database, with the App's query shapes declared as at start-up.
struct Club {
    explicit Club(int abonnements)
    {
        const QString dir = qEnvironmentVariable("KORVANA_BENCH_DIR", QStringLiteral("/tmp/korvana-bench"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/search-%1.sqlite").arg(abonnements);
        if (!QFileInfo::exists(path))
            generate(path, abonnements);
        db = docdb::Firestore::open(path);
        queryshapes::declare(*db);
        registry.provide<docdb::Firestore>(engine::services::kDatabase, db);
        // A signed-in administrator of no enterprise: the sale stamps nothing.
        box = kvstore::Store::open(kv.filePath(QStringLiteral("kv.json")));
        box->put("user", QStringLiteral(R"({"id":"u1","nom":"Admin","code":"1","is_root":true})"));
        registry.provide<kvstore::Store>(engine::services::kKeyValue, box);
    }
    QTemporaryDir kv;
    std::shared_ptr<kvstore::Store> box;
    std::shared_ptr<docdb::Firestore> db;
    engine::ServiceRegistry registry;
};

// The club of that size, made the App's database until another is asked for.
inline Club& club(int abonnements)
{
    static std::map<int, std::unique_ptr<Club>> clubs;
    std::unique_ptr<Club>& c = clubs[abonnements];
    if (!c)
        c = std::make_unique<Club>(abonnements);
    app::setRegistry(&c->registry);
    return *c;
}

// Times a search's first page, after a first run that may still wait for its shape's indexes.
inline void timeSearch(benchmark::State& state, const docdb::Query& query, const QString& typed)
{
    run(query.get());
    std::size_t found = 0;
    for (auto _ : state)
        found = run(query.get()).size();
    state.counters["found"] = double(found);
    state.SetLabel(typed.toStdString());
}

// What the desk types: a letter, a last name's beginning, a whole last name, a telephone as typed
// with its spaces and its normalised digits.
inline const char* const kTyped[] = { "k", "kouy", "kouyaté", "620 00 01", "6200001" };

} // namespace benchsearch
