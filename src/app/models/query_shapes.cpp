#include "models/query_shapes.h"

#include "services/sport_finance_aggregates.h"

namespace queryshapes {

namespace {

using Op = docdb::Operator;

struct Condition {
    const char* field;
    Op op;
};

struct Order {
    const char* field;
    bool descending = false;
};

// The values of a shape's conditions don't matter: nulls stand for them.
docdb::Filter filter(const Condition& c)
{
    return { docdb::FieldPath::parse(QString::fromLatin1(c.field)), c.op, docdb::Value() };
}

docdb::QueryShape shape(const char* collection, std::initializer_list<Condition> conditions,
    std::initializer_list<Order> orders = {}, std::initializer_list<const char*> sums = {})
{
    docdb::QueryShape s;
    s.spec.collection = QString::fromLatin1(collection);
    for (const auto& c : conditions)
        s.spec.filters.push_back(filter(c));
    for (const auto& o : orders)
        s.spec.orders.push_back({ docdb::FieldPath::parse(QString::fromLatin1(o.field)), o.descending });
    for (const char* field : sums)
        s.aggregates.push_back(docdb::AggregateField::sum(QString::fromLatin1(field)));
    return s;
}

// A search ordered by name: a typed prefix of the name picks a block of that order, so its
// elements are kept with the name beside them (see QueryShape::orderedItems).
docdb::QueryShape searchByName(const char* collection)
{
    docdb::QueryShape s = shape(collection, { { "search_terme", Op::ArrayContains } }, { { "nom" } });
    s.orderedItems = true;
    return s;
}

// The subscriptions page and its key figures: a search, a payment method and a status or period
// (a range on the end day) in any combination, ordered by creation or by end day.
void addSubscriptionLists(std::vector<docdb::QueryShape>& out)
{
    for (int combination = 0; combination < 8; ++combination) {
        const bool withFin = combination & 4;
        docdb::QueryShape s = shape("abonnements", {}, {}, { "montantTotal" });
        if (combination & 1)
            s.spec.filters.push_back(filter({ "search_terme", Op::ArrayContains }));
        if (combination & 2)
            s.spec.filters.push_back(filter({ "moyenPaiement", Op::Equal }));
        if (withFin)
            s.spec.filters.push_back(filter({ "endDateOnly", Op::GreaterOrEqual }));
        out.push_back(s); // the key figures' sum
        if (withFin) {
            // Their counts of running and ending subscriptions, read from an index alone.
            s.aggregates = { docdb::AggregateField::count() };
            out.push_back(s);
        }
        s.aggregates.clear();
        s.spec.orders.push_back({ docdb::FieldPath::parse(withFin ? "endDateOnly" : "createdAt"), true });
        out.push_back(std::move(s)); // the page
    }
}

} // namespace

std::vector<docdb::QueryShape> all()
{
    std::vector<docdb::QueryShape> out {
        // Card look-ups at the door and the member card.
        shape("abonnements", { { "membre.card_uuid", Op::Equal } }, { { "endDate", true } }),
        shape(
            "abonnements", { { "membre.card_uuid", Op::Equal }, { "endDate", Op::GreaterOrEqual } }, { { "endDate" } }),
        shape("membres", { { "card_uuid", Op::Equal } }),
        // A member's subscriptions, a programme's legacy products.
        shape("abonnements", { { "membre.id", Op::Equal } }),
        shape("produits", { { "programme.id", Op::Equal } }),
        // The finance report: sales of a period, renewals since its start, running subscriptions.
        shape("abonnements", { { "createdAt", Op::GreaterOrEqual }, { "createdAt", Op::Less } },
            { { "createdAt", true } }),
        shape("abonnements", { { "updatedAt", Op::GreaterOrEqual } }),
        shape("abonnements", { { "endDateOnly", Op::GreaterOrEqual } }, {}, { "montantAbonnement", "montantTotal" }),
        // Members: the page, the telephone look-ups.
        shape("membres", {}, { { "nom" } }),
        searchByName("membres"),
        shape("membres", { { "telephone_normalise", Op::Equal } }),
        shape("membres", { { "telephone", Op::Equal } }),
        // Programmes.
        shape("programmes", {}, { { "nom" } }),
        searchByName("programmes"),
        // Attendance: the day's stream, a member's day and month.
        shape("presences", { { "date", Op::Equal } }),
        shape("presences", { { "membre.id", Op::Equal }, { "date", Op::Equal } }),
        shape("presences", { { "membre.id", Op::Equal }, { "date", Op::GreaterOrEqual } }, { { "date" } }),
        // Users, shops and roles of an enterprise.
        shape("utilisateurs", { { "boutique.id", Op::Equal } }),
        shape("utilisateurs", { { "entreprise.id", Op::Equal } }),
        shape("utilisateurs", { { "boutique.id", Op::Equal }, { "search_terme", Op::ArrayContains } }),
        shape("utilisateurs", { { "entreprise.id", Op::Equal }, { "search_terme", Op::ArrayContains } }),
        shape("utilisateurs", { { "search_terme", Op::ArrayContains } }),
        shape("boutiques", { { "entreprise.id", Op::Equal } }),
        shape("roles", { { "entreprise.id", Op::Equal } }),
    };
    addSubscriptionLists(out);
    // The finance report's totals: its payment records' rows, its sales grouped.
    for (auto& s : financeaggregates::shapes())
        out.push_back(std::move(s));
    return out;
}

void declare(docdb::Firestore& db)
{
    db.declare(all());
}

} // namespace queryshapes
