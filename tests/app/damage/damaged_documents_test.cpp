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
#include "support/docdb/damaged_document.h"
#include "utils/error_text.h"

using namespace hubtest;
using testsupport::Damage;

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

const char* const kSections[]
    = { "abonnements", "membres", "programmes", "finances", "utilisateurs", "profil", "présences" };

TEST(DamagedDocuments, StayInTheirOwnPageNamedInFrench)
{
    const struct {
        const char* collection;
        std::string pick; // which document: the one its page shows first
        Damage damage;
        std::set<int> sections; // the hub's sections that read it
    } rows[] = {
        { "membres", "ORDER BY rid", Damage::truncated, { 1 } },
        { "abonnements", "ORDER BY json_extract(data, '$.\"createdAt\".\"$ts\"') DESC", Damage::integerOutOfRange,
            { 0, 3 } },
        { "programmes", "ORDER BY rid", Damage::nestedTooDeep, { 2 } },
        { "presences", "ORDER BY json_extract(data, '$.\"date\".\"$ts\"') DESC", Damage::tenMegabytes, { 6 } },
        // A cashier's document: the administrator still signs in.
        { "utilisateurs", "AND data NOT LIKE '%\"is_root\":true%' ORDER BY rid", Damage::integerOutOfRange, { 4 } },
        // The role cache keeps its copy; the look-up fails.
        { "roles", "ORDER BY rid", Damage::truncated, {} },
        // The club's shop: sign-in goes on with no shop kept, and no page reads it.
        { "boutiques", "ORDER BY rid", Damage::truncated, {} },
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
        const QString collection = QString::fromUtf8(row.collection);
        const QString id = docdbtest::RawConnection(side.services.db->filePath())
                               .rows("SELECT id FROM docs WHERE collection = ? " + row.pick + " LIMIT 1",
                                   { std::string(row.collection) })
                               .value(0);
        ASSERT_FALSE(id.isEmpty());
        testsupport::damageDocument(side.services.db->filePath(), collection, id, row.damage);
        const QString line = testsupport::unreadableLine(collection, id, row.damage);

        // The look-up of its collection fails naming it, and so does what a screen would show.
        try {
            testsupport::waitFor(side.services.db->collection(collection).get());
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
        // The club's one shop is kept unless it is the damaged one.
        EXPECT_EQ(side.services.box->get(QStringLiteral("boutiques")).toStringList().size(),
            collection == QLatin1String("boutiques") ? 0 : 1);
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
