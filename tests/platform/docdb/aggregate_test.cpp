#include "docdb_fixture.h"

#include <limits>

using namespace docdb;
using namespace docdbtest;

namespace {

Timestamp day(int d)
{
    return Timestamp::fromMicros(qint64(d) * 86400 * 1000000);
}

} // namespace

TEST_F(DocdbTest, CountAndSumsInOneAggregate)
{
    const struct {
        const char* id;
        int day;
        Value montantTotal;
        Value montantAbonnement;
    } rows[] = {
        { "a", 1, 1000, 800 },
        { "b", 2, 2000, Value() },
        { "c", 3, "3000", 1.5 },
        { "d", 4, 234.5, 700 },
        { "e", 9, 10000, 1 },
    };
    for (const auto& r : rows) {
        Map m { { "createdAt", day(r.day) }, { "montantTotal", r.montantTotal } };
        if (!r.montantAbonnement.isNull())
            m.insert("montantAbonnement", r.montantAbonnement);
        put("abonnements", r.id, m);
    }
    const Query period
        = db().collection("abonnements").where("createdAt", ">=", day(1)).where("createdAt", "<=", day(4));
    const AggregateQuerySnapshot agg = await(period.aggregate(
        { AggregateField::count(), AggregateField::sum("montantTotal"), AggregateField::sum("montantAbonnement") }));
    EXPECT_EQ(agg.count(), 4);
    // Text and missing values are ignored; one double makes the sum a double.
    EXPECT_EQ(agg.sum("montantTotal"), Value(3234.5));
    EXPECT_EQ(agg.sum("montantAbonnement"), Value(1501.5));
    EXPECT_THROW(agg.sum("autre"), Error);

    const AggregateQuerySnapshot ints = await(db().collection("abonnements")
                                                  .where("createdAt", "<=", day(2))
                                                  .aggregate({ AggregateField::sum("montantTotal") }));
    EXPECT_EQ(ints.sum("montantTotal"), Value(3000));
    EXPECT_TRUE(ints.sum("montantTotal").isInteger());

    const AggregateQuerySnapshot none
        = await(db().collection("abonnements")
                    .where("createdAt", ">", day(100))
                    .aggregate({ AggregateField::count(), AggregateField::sum("montantTotal") }));
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(none.sum("montantTotal"), Value(0));
    EXPECT_TRUE(none.sum("montantTotal").isInteger());

    EXPECT_EQ(await(period.count()), 4);
    EXPECT_EQ(await(db().collection("abonnements").orderBy("montantAbonnement").count()), 4);
    EXPECT_EQ(await(db().collection("abonnements")
                        .orderBy("createdAt", true)
                        .limit(2)
                        .aggregate({ AggregateField::sum("montantTotal") }))
                  .sum("montantTotal"),
        Value(10234.5));

    // Integer sums beyond 64 bits come back as a double instead of failing.
    put("grands", "a", { { "n", std::numeric_limits<qint64>::max() } });
    put("grands", "b", { { "n", 10 } });
    const Value big = await(db().collection("grands").aggregate({ AggregateField::sum("n") })).sum("n");
    EXPECT_TRUE(big.isDouble());
    EXPECT_DOUBLE_EQ(big.toDouble(), double(std::numeric_limits<qint64>::max()) + 10);
}
