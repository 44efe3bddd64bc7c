// The demo club with one damaged document at a time: the page or look-up that reads it fails
// and names it in French, while sign-in and every other page of the hub go on as before.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <set>

#include "app/hub/hub_fixture.h"
#include "platform/docdb/raw_connection.h"
#include "screens/auth/login_page.h"
#include "support/demo_club.h"
#include "utils/error_text.h"

using namespace hubtest;

namespace {

// The texts that a section shows, and what of them speaks of an unreadable document.
QStringList shownTexts(QWidget* root)
{
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            out << label->text();
    return out;
}

bool speaksOfDamage(const QString& text)
{
    return text.contains(QStringLiteral("illisible")) || text.contains(QStringLiteral("json"))
        || text.contains(QStringLiteral("exception"));
}

// How the document's stored JSON is damaged, as an SQL expression over its row.
const std::string kTruncated = "substr(data, 1, 20)";
const std::string kIntegerOutOfRange = "'{\"n\":99999999999999999999,' || substr(data, 2)";
const std::string kNestedTooDeep = "'{\"n\":" + std::string(30, '[') + std::string(30, ']') + ",' || substr(data, 2)";
// Ten megabytes of text, as any writer of an earlier version could store.
const std::string kTenMegabytes = "'{\"note\":\"' || hex(zeroblob(5242880)) || '\",' || substr(data, 2)";

const char* const kSections[]
    = { "abonnements", "membres", "programmes", "finances", "utilisateurs", "profil", "présences" };

TEST(DamagedDocuments, StayInTheirOwnPageNamedInFrench)
{
    const struct {
        const char* collection;
        std::string pick; // which document: the one its page shows first
        std::string damage;
        const char* reason;
        std::set<int> sections; // the hub's sections that read it
    } rows[] = {
        { "membres", "ORDER BY rid", kTruncated, "son texte n'est pas du JSON", { 1 } },
        { "abonnements", "ORDER BY json_extract(data, '$.\"createdAt\".\"$ts\"') DESC", kIntegerOutOfRange,
            "un entier ne tient pas sur 64 bits", { 0, 3 } },
        { "programmes", "ORDER BY rid", kNestedTooDeep, "ses valeurs sont imbriquées sur plus de 20 niveaux", { 2 } },
        { "presences", "ORDER BY json_extract(data, '$.\"date\".\"$ts\"') DESC", kTenMegabytes,
            "il dépasse la taille maximale d'un document (1 Mio)", { 6 } },
        // A cashier's document: the administrator still signs in.
        { "utilisateurs", "AND data NOT LIKE '%\"is_root\":true%' ORDER BY rid", kIntegerOutOfRange,
            "un entier ne tient pas sur 64 bits", { 4 } },
        // The role cache keeps its copy (as the Parts say); the look-up fails.
        { "roles", "ORDER BY rid", kTruncated, "son texte n'est pas du JSON", {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.collection);
        HubSide side;
        SportHubPage::setAccueilLoader({}); // the real key figures and attachment
        SportHubPage::setMigration({});
        side.services.box->remove(QStringLiteral("user"));
        admin::DemoOptions options;
        options.membres = 30;
        testsupport::loadDemoClub(side.services.db, *side.services.authService, options);
        QString id;
        {
            docdbtest::RawConnection raw(side.services.db->filePath());
            const std::string collection = row.collection;
            const std::string where = "collection = '" + collection + "' ";
            id = raw.rows("SELECT id FROM docs WHERE " + where + row.pick + " LIMIT 1").value(0);
            ASSERT_FALSE(id.isEmpty());
            raw.rows("UPDATE docs SET data = " + row.damage + " WHERE collection = ? AND id = ?",
                { collection, id.toStdString() });
        }
        const QString line = QStringLiteral("Document illisible (%1/%2) : %3.")
                                 .arg(QString::fromUtf8(row.collection), id, QString::fromUtf8(row.reason));

        // The look-up of its collection fails naming it, and so does what a screen would show.
        try {
            testsupport::waitFor(side.services.db->collection(QString::fromUtf8(row.collection)).get());
            ADD_FAILURE() << "the collection was read";
        } catch (const docdb::Error& e) {
            EXPECT_EQ(e.code(), docdb::codes::kDataLoss);
            EXPECT_EQ(e.message(), line);
            EXPECT_EQ(errorText(std::make_exception_ptr(e)), line);
        }

        auto* login = new LoginPage(false);
        side.window.add(login);
        login->phoneField()->lineEdit()->setText(QStringLiteral("620000001"));
        login->passwordField()->lineEdit()->setText(testsupport::kDemoPassword);
        QTest::mouseClick(login->connexionButton(), Qt::LeftButton);
        ASSERT_TRUE(side.runUntil([&] {
            return qobject_cast<SportHubPage*>(side.window.navigator->top()) || !side.notices.records().isEmpty();
        }));
        auto* hub = qobject_cast<SportHubPage*>(side.window.navigator->top());
        ASSERT_NE(hub, nullptr) << side.notices.messages().join(u'\n').toStdString();
        EXPECT_TRUE(side.notices.records().isEmpty()) << side.notices.messages().join(u'\n').toStdString();
        side.settle(200);

        for (int section = 0; section < int(std::size(kSections)); ++section) {
            SCOPED_TRACE(kSections[section]);
            side.notices.clear();
            hub->_openSection(section);
            side.settle(200);
            QStringList damage;
            for (const QString& text : shownTexts(hub) + side.notices.messages())
                if (speaksOfDamage(text))
                    damage << text;
            if (!row.sections.count(section)) {
                EXPECT_TRUE(damage.isEmpty()) << damage.join(u'\n').toStdString();
                continue;
            }
            ASSERT_EQ(damage.size(), 1) << damage.join(u'\n').toStdString();
            EXPECT_TRUE(damage.front().contains(line)) << damage.front().toStdString();
            EXPECT_FALSE(damage.front().contains(QStringLiteral("json"))) << damage.front().toStdString();
        }
    }
}

} // namespace
