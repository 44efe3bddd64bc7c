#include "model_fixture.h"

#include "models/abonnement.h"
#include "models/boutique.h"
#include "models/membre.h"
#include "models/programme.h"
#include "models/query_shapes.h"
#include "models/role_permission.h"
#include "models/utilisateur.h"
#include "platform/docdb/sql_builder.h"
#include "services/sport_finance_service.h"
#include "services/sport_stats_service.h"

#include <chrono>
#include <set>
#include <thread>
#include <sqlite3.h>

namespace {

using namespace modeltest;

// What the declared shapes make the store hold.
struct Declared {
    std::set<std::string> indexes;
    std::set<std::pair<QString, QString>> arrays;

    Declared()
    {
        for (const auto& shape : queryshapes::all()) {
            const docdb::ShapeNeeds needs = docdb::sql::needsOf(shape);
            for (const auto& index : needs.indexes)
                indexes.insert(index.name);
            for (const auto& field : needs.arrays)
                arrays.insert({ shape.spec.collection, field.toString() });
        }
    }

    // The needs of the query that no declared shape provides, as SQL, for the failure message.
    std::string missing(const docdb::QuerySpec& spec, const std::vector<docdb::AggregateField>& aggregates = {}) const
    {
        std::string out;
        const docdb::ShapeNeeds needs = docdb::sql::needsOf(spec, aggregates);
        for (const auto& index : needs.indexes)
            if (!indexes.count(index.name))
                out += index.statement + "\n";
        for (const auto& field : needs.arrays)
            if (!arrays.count({ spec.collection, field.toString() }))
                out += "array " + spec.collection.toStdString() + "." + field.toString().toStdString() + "\n";
        return out;
    }
};

// The docs indexes in the file, with their SQL, as the sqlite3 shell lists them.
std::map<std::string, std::string> indexesIn(const QString& path)
{
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(
               db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND name LIKE 'docs_%'", -1, &s, nullptr)
            == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW)
            out['"' + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + '"']
                = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

class QueryShapesTest : public ModelTest { };

// A query added to a data class without its shape would build its indexes on first use, on the
// writer's path, while writes wait.
TEST_F(QueryShapesTest, EveryListAndKeyFigureOfTheDataClassesIsDeclared)
{
    const Declared declared;
    const std::vector<docdb::AggregateField> total { docdb::AggregateField::sum(QStringLiteral("montantTotal")) };
    const std::vector<docdb::AggregateField> count { docdb::AggregateField::count() };
    const Periode periode { QDate(2026, 1, 1), QDate(2026, 1, 31) };
    for (const auto& statut :
        { Abonnement::kTout, Abonnement::kActif, Abonnement::kExpire, Abonnement::kFinissantBientot })
        for (const auto& parPeriode : { std::optional<Periode>(), std::optional<Periode>(periode) })
            for (const QString& paiement : { QString(), Abonnement::kTout, QStringLiteral("Cash") })
                for (const QString& search : { QString(), QStringLiteral("ma") }) {
                    SCOPED_TRACE(
                        (statut + u'/' + (parPeriode ? u'p' : u'-') + u'/' + paiement + u'/' + search).toStdString());
                    EXPECT_EQ(declared.missing(Abonnement::paginate(parPeriode, paiement, statut, search).spec()), "");
                    EXPECT_EQ(
                        declared.missing(Abonnement::filtre(parPeriode, paiement, statut, search).spec(), total), "");
                    // The key figures' counts, from an index alone.
                    EXPECT_EQ(
                        declared.missing(Abonnement::filtre(parPeriode, paiement, statut, search).spec(), count), "");
                }
    Boutique boutique;
    boutique.id = QStringLiteral("b1");
    Boutique sansId;
    sansId.entreprise = docdb::Map { { "id", "e1" } };
    std::vector<docdb::Query> others { Membre::paginate(QString()), Membre::paginate(QStringLiteral("ba")),
        Programme::paginate(QString()), Programme::paginate(QStringLiteral("mu")),
        Utilisateur::paginate(boutique, QString()), Utilisateur::paginate(boutique, QStringLiteral("a")),
        Utilisateur::paginate(sansId, QStringLiteral("a")), RolePermission::forEntreprise(QStringLiteral("e1")) };
    for (const auto& q : Boutique::queriesFor(docdb::Value(QStringLiteral("12"))))
        others.push_back(q);
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(declared.missing(others[i].spec()), "")
            << "query " << i << " of " << others[i].spec().collection.toStdString();
}

// The look-ups and figures whose queries are built inside the data classes and services: once
// the declared shapes are built, running them builds no index of its own.
TEST_F(QueryShapesTest, CardLookUpsAndFiguresBuildNothingUndeclared)
{
    setNow(local(2026, 3, 10, 9));
    queryshapes::declare(*db());
    // The builds run on the database's writer thread, whatever the event loop does.
    for (const auto& shape : queryshapes::all())
        while (!db()->ready(shape))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const QString uid = QStringLiteral("04a1b2c3d4");
    await(Abonnement::checkCardNumber(uid));
    await(Abonnement::findLatestByCardUuid(uid));
    await(Membre::checkCardNumber(uid));
    await(SportStatsService::accueil());
    for (const auto& statut : { Abonnement::kTout, Abonnement::kActif, Abonnement::kFinissantBientot })
        await(SportStatsService::load(std::nullopt, QStringLiteral("ma"), QStringLiteral("Cash"), statut));
    await(SportFinanceService::load(Periode { QDate(2026, 3, 1), QDate(2026, 3, 10) }, QString(), QString()));

    const Declared declared;
    const auto built = indexesIn(database.path());
    EXPECT_FALSE(built.empty());
    for (const auto& [name, sql] : built)
        EXPECT_TRUE(declared.indexes.count(name)) << "undeclared index: " << sql;
}

} // namespace
