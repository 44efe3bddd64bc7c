/*
 * Converts shop documents to and from maps and loads the shops of the signed-in user's enterprise.
 * The enterprise id may be stored as text or as a number, so queriesFor() builds one query per
 * plausible form. get() runs those queries in turn and keeps each document only once.
 */
#include "models/boutique.h"

#include <QByteArray>
#include <QSet>

#include "models/document_fields.h"
#include "models/model_support.h"
#include "models/utilisateur.h"

Boutique Boutique::fromJson(const std::optional<QString>& id, const docdb::Map& map)
{
    Boutique b;
    b.id = id;
    // When textAt gives no value the name becomes empty, while email, phone and address stay
    // unset.
    b.nom = Utilisateur::textAt(map, QStringLiteral("nom")).value_or(QString());
    b.email = Utilisateur::textAt(map, QStringLiteral("email"));
    b.telephone = Utilisateur::textAt(map, QStringLiteral("telephone"));
    b.adresse = Utilisateur::textAt(map, QStringLiteral("adresse"));
    const docdb::Value* logo = map.find(QStringLiteral("logo"));
    // A missing logo becomes empty text; a present one is kept whatever its kind.
    b.logo = logo ? *logo : docdb::Value(QString());
    const docdb::Value* caisse = map.find(QStringLiteral("caisse"));
    // Only a boolean true turns on the register; any other kind counts as false.
    b.caisse = caisse && caisse->isBool() && caisse->toBool();
    const docdb::Value* entreprise = map.find(QStringLiteral("entreprise"));
    if (entreprise && entreprise->isMap())
        b.entreprise = entreprise->toMap();
    return b;
}

docdb::Map Boutique::toJson(bool withLogo) const
{
    // Without withLogo, the logo key is written with a default-constructed value.
    docdb::Value logoValue;
    if (withLogo) {
        if (!logo.isText())
            throw LogoFormatError();
        // The decoded bytes are discarded; decoding only checks that the text is valid base64.
        const auto decoded
            = QByteArray::fromBase64Encoding(logo.toText().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw LogoFormatError();
        logoValue = logo;
    }
    return {
        { QStringLiteral("id"), fields::orNull(id) },
        { QStringLiteral("nom"), nom },
        { QStringLiteral("entreprise"), entreprise },
        { QStringLiteral("email"), fields::orNull(email) },
        { QStringLiteral("telephone"), fields::orNull(telephone) },
        { QStringLiteral("adresse"), fields::orNull(adresse) },
        { QStringLiteral("logo"), logoValue },
        { QStringLiteral("caisse"), caisse },
    };
}

std::vector<docdb::Query> Boutique::queriesFor(const docdb::Value& entrepriseId)
{
    const QString field = QStringLiteral("entreprise.id");
    auto collection = modelsupport::db()->collection(kCollection);
    std::vector<docdb::Query> queries;
    if (entrepriseId.isText()) {
        queries.push_back(collection.where(field, docdb::Operator::Equal, entrepriseId));
        bool ok = false;
        const qint64 number = entrepriseId.toText().toLongLong(&ok);
        // The numeric form is added only when the text round-trips exactly: "42" adds a numeric
        // query, but "042" and "4.2" do not.
        if (ok && QString::number(number) == entrepriseId.toText())
            queries.push_back(collection.where(field, docdb::Operator::Equal, number));
    } else if (entrepriseId.isInteger()) {
        // Integer ids get both forms, the text query first.
        queries.push_back(collection.where(field, docdb::Operator::Equal, QString::number(entrepriseId.toInteger())));
        queries.push_back(collection.where(field, docdb::Operator::Equal, entrepriseId));
    } else {
        // Any other kind, absent included, aborts with a type error naming the field.
        throw DocumentTypeError(field, QStringLiteral("du texte"),
            entrepriseId.isNull() ? QStringLiteral("absent") : docdb::Value::kindName(entrepriseId.kind()));
    }
    return queries;
}

QCoro::Task<std::vector<docdb::DocumentSnapshot>> Boutique::get()
{
    const Utilisateur user = Utilisateur::auth();
    docdb::Value id;
    // A user with no enterprise map, or an empty one, falls back to the enterprise inside the
    // user's shop entry. If that is missing too, queriesFor receives a default-constructed value.
    if (!user.entreprise || user.entreprise->empty()) {
        const docdb::Value* shopEntreprise = user.boutique.find(QStringLiteral("entreprise"));
        if (shopEntreprise && shopEntreprise->isMap())
            id = shopEntreprise->toMap().value(QStringLiteral("id"));
    } else {
        id = user.entreprise->value(QStringLiteral("id"));
    }
    const std::vector<docdb::Query> queries = queriesFor(id);
    std::vector<docdb::DocumentSnapshot> shops;
    QSet<QString> seen;
    for (const docdb::Query& query : queries) {
        // The queries run one after another, not in parallel.
        const docdb::QuerySnapshot snapshot = co_await query.get();
        for (const docdb::DocumentSnapshot& doc : snapshot.docs()) {
            // A shop matched by both forms of the id appears once, in the order it was first seen.
            if (!seen.contains(doc.id())) {
                seen.insert(doc.id());
                shops.push_back(doc);
            }
        }
    }
    co_return shops;
}
