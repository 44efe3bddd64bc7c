#include "docdb_fixture.h"
#include "raw_connection.h"

#include "platform/docdb/codec.h"

#include <QTest>
#include <functional>

using namespace docdb;
using namespace docdbtest;

namespace {

constexpr qsizetype kLimit = qsizetype(codec::kMaxDocumentBytes);

// {"t":"…"} is the text plus 8 bytes.
Map withText(qsizetype storedBytes, QChar fill = u'x', int bytesPerChar = 1)
{
    return Map { { "t", QString((storedBytes - 8) / bytesPerChar, fill) } };
}

// A row whose text is `bytes` long: a valid document, so that only its size makes it unreadable.
std::string rowOf(std::size_t bytes)
{
    return "{\"t\":\"" + std::string(bytes - 8, 'x') + "\"}";
}

std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& e) {
        return e.code().toStdString() + ": " + e.message().toStdString();
    }
    return "no failure";
}

} // namespace

// The cloud database's own limit: a document whose stored form is over 1 MiB is refused, however
// it is written, and nothing of its write is kept.
TEST_F(DocdbTest, DocumentsOverOneMebibyteAreRefusedOnWrite)
{
    put("membres", "m1", { { "nom", "BAH" } });
    const DocumentReference doc = db().doc("membres/m1");
    const Map before = await(doc.get()).data();
    const struct {
        const char* name;
        std::function<QCoro::Task<>()> write;
        bool accepted;
    } writes[] = {
        { "exactly 1 MiB", [&] { return doc.set(withText(kLimit)); }, true },
        { "one byte more", [&] { return doc.set(withText(kLimit + 1)); }, false },
        // Fewer code units than bytes: the limit is on the stored UTF-8.
        { "two-byte characters", [&] { return doc.set(withText(kLimit + 2, u'é', 2)); }, false },
        { "many fields",
            [&] {
                Map m;
                for (int i = 0; i < 2000; ++i)
                    m.insert(QStringLiteral("champ%1").arg(i), QString(600, u'v'));
                return doc.set(std::move(m));
            },
            false },
        { "a 10 MB text", [&] { return doc.set(withText(10 * kLimit)); }, false },
        { "merge that grows it",
            [&] {
                return doc.set({ { "u", QString(kLimit, u'y') } }, true);
            },
            false },
        { "update that grows it",
            [&] {
                return doc.update({ { "u", QString(kLimit, u'y') } });
            },
            false },
        { "in a batch",
            [&] {
                auto batch = db().batch();
                batch.set(db().doc("membres/m2"), { { "nom", "DIALLO" } });
                batch.set(doc, withText(kLimit + 1));
                return batch.commit();
            },
            false },
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        put("membres", "m1", before);
        if (w.accepted) {
            EXPECT_NO_THROW(await(w.write()));
            EXPECT_EQ(await(doc.get()).data().value("t").toText().size(), kLimit - 8);
            continue;
        }
        const std::string failure = messageOf([&] { await(w.write()); });
        EXPECT_EQ(failure,
            "invalid-argument: Le document membres/m1 ne peut pas être enregistré. Il dépasse la taille maximale "
            "d'un document (1 Mio).");
        EXPECT_EQ(await(doc.get()).data(), before);
        EXPECT_FALSE(await(db().doc("membres/m2").get()).exists());
    }
}

// A row over the limit (written by an earlier version, or by hand) is not read at all: its reads
// and the queries that return it fail naming it; the other documents stay readable.
TEST_F(DocdbTest, StoredRowsOverOneMebibyteAreDataLossNamingThem)
{
    put("membres", "ok", { { "nom", "A" }, { "t", "x" } });
    put("membres", "big", { { "nom", "B" }, { "t", "x" } });
    put("membres", "limit", { { "nom", "C" } });
    {
        RawConnection raw(temp().path());
        raw.rows("UPDATE docs SET data = ? WHERE id = 'big'", { rowOf(codec::kMaxDocumentBytes + 1) });
        raw.rows("UPDATE docs SET data = ? WHERE id = 'limit'", { rowOf(codec::kMaxDocumentBytes) });
    }
    EXPECT_EQ(await(db().doc("membres/ok").get()).get("nom"), Value("A"));
    EXPECT_EQ(await(db().doc("membres/limit").get()).get("t").toText().size(), kLimit - 8);
    const std::string unreadable
        = "data-loss: Document illisible (membres/big) : il dépasse la taille maximale d'un document (1 Mio).";
    const struct {
        const char* name;
        std::function<void()> read;
    } reads[] = {
        { "get", [&] { await(db().doc("membres/big").get()); } },
        { "whole collection", [&] { await(db().collection("membres").get()); } },
        { "query on its field", [&] { await(db().collection("membres").orderBy("t").get()); } },
        { "merge into it",
            [&] {
                await(db().doc("membres/big").set({ { "nom", "D" } }, true));
            } },
    };
    for (const auto& r : reads)
        EXPECT_EQ(messageOf(r.read), unreadable) << r.name;
    QString error;
    engine::Subscription sub = db().doc("membres/big")
                                   .snapshots([](const DocumentSnapshot&) {},
                                       [&](const Error& e) { error = e.code() + ": " + e.message(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !error.isEmpty(); }, 20000));
    EXPECT_EQ(error.toStdString(), unreadable);
    // A whole new copy replaces it.
    put("membres", "big", { { "nom", "B" } });
    EXPECT_EQ(await(db().doc("membres/big").get()).get("nom"), Value("B"));
}

// An integer that does not fit is a damaged document, not a document whose field reads as a
// double: its reads and the queries that return it fail naming it, in French.
TEST_F(DocdbTest, StoredIntegersBeyondSixtyFourBitsAreDataLossNamingThem)
{
    put("utilisateurs", "u1", { { "role", "caissier" }, { "code", "1234" } });
    put("utilisateurs", "u2", { { "role", "caissier" }, { "code", "5678" } });
    RawConnection(temp().path())
        .exec(R"(UPDATE docs SET data = '{"role":"caissier","code":"1234","n":99999999999999999999}' WHERE id = 'u1')");
    const std::string unreadable
        = "data-loss: Document illisible (utilisateurs/u1) : un entier ne tient pas sur 64 bits.";
    EXPECT_EQ(messageOf([&] { await(db().doc("utilisateurs/u1").get()); }), unreadable);
    EXPECT_EQ(
        messageOf([&] { await(db().collection("utilisateurs").where("role", "==", "caissier").get()); }), unreadable);
    EXPECT_EQ(await(db().doc("utilisateurs/u2").get()).get("code"), Value("5678"));
}

// What the user sees names the document and says why in French; the parser's own text is kept
// for the log, in detail(), and never in the message.
TEST_F(DocdbTest, UnreadableDocumentsAreNamedInFrenchWithTheParserTextApart)
{
    put("membres", "good", { { "nom", "A" } });
    const struct {
        const char* name;
        std::string row;
        const char* reason;
    } rows[] = {
        { "not JSON", R"({"nom":)", "son texte n'est pas du JSON" },
        // Deep enough for us, not for SQLite's JSON functions (which would call it not JSON).
        { "nested too deep", "{\"nom\":\"B\",\"n\":" + std::string(30, '[') + std::string(30, ']') + "}",
            "ses valeurs sont imbriquées sur plus de 20 niveaux" },
        { "integer out of range", R"({"nom":"B","n":-99999999999999999999})", "un entier ne tient pas sur 64 bits" },
        { "malformed timestamp", R"({"nom":"B","t":{"$ts":"x"}})", "une date y est mal écrite" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        put("membres", "bad", { { "nom", "B" } });
        RawConnection(temp().path()).rows("UPDATE docs SET data = ? WHERE id = 'bad'", { r.row });
        const std::string expected = std::string("Document illisible (membres/bad) : ") + r.reason + ".";
        const struct {
            const char* name;
            std::function<void()> read;
        } reads[] = {
            { "get", [&] { await(db().doc("membres/bad").get()); } },
            { "query", [&] { await(db().collection("membres").where("nom", "==", "B").get()); } },
        };
        for (const auto& read : reads) {
            try {
                read.read();
                ADD_FAILURE() << read.name << ": read";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), codes::kDataLoss) << read.name;
                EXPECT_EQ(e.message().toStdString(), expected) << read.name;
                EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("json"))) << read.name;
            }
        }
        EXPECT_EQ(await(db().doc("membres/good").get()).get("nom"), Value("A"));
    }
    // A read of the row's own text keeps what the parser said.
    RawConnection(temp().path()).exec(R"(UPDATE docs SET data = '{"nom":"B"' WHERE id = 'bad')");
    try {
        await(db().doc("membres/bad").get());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_TRUE(e.detail().contains(QStringLiteral("json.exception.parse_error"))) << e.detail().toStdString();
    }
}
