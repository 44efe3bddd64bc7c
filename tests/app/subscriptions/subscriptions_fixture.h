#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include "app/sale/sale_fixture.h"
#include "support/documents.h"
#include "support/table_rows.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "utils/hex_color.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/table_layout.h"

namespace subtest {

using namespace std::chrono_literals;

// The fixed instant of the sale tests, as local time of the pinned zone.
inline QDateTime now()
{
    return QDateTime::fromMSecsSinceEpoch(saletest::kNowUs / 1000).toLocalTime();
}

inline QString userWithRole(const QString& role)
{
    return QStringLiteral(R"({"id":"u2","nom":"Diallo","code":"1","role":"%1","is_root":false})").arg(role);
}

inline docdb::Map membre(
    const QString& prenom, const QString& nom, const QString& telephone = QStringLiteral("+224620000001"))
{
    docdb::Map map { { "id", "m-" + prenom + nom }, { "prenom", prenom }, { "nom", nom } };
    if (!telephone.isEmpty())
        map.insert("telephone", telephone);
    return map;
}

// A subscription as the sale writes it, findable by the member's name and telephone.
inline docdb::Map abonnement(const docdb::Map& membre, const QDateTime& start, const QDateTime& end)
{
    docdb::Map doc = testsupport::abonnementDocument(membre, start, end);
    doc.insert("search_terme", Abonnement::searchTermsFromMembre(membre));
    return doc;
}

// The services of the sale with helpers to seed subscriptions and read a list through its view.
class Side : public saletest::SaleSide {
public:
    void seed(const QString& id, docdb::Map doc) { services.put(Abonnement::kCollection, id, std::move(doc)); }
    void signInAs(const QString& role) { services.box->put("user", userWithRole(role)); }
    void resize(int width, int height = 900)
    {
        window.window->resize(width, height);
        QCoreApplication::processEvents();
    }
    // Waits for the database without moving the virtual clock.
    static bool waitReal(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 600 && !condition(); ++i)
            QTest::qWait(5);
        return condition();
    }
};

using tabletest::actionLabels;
using tabletest::clickRow;
using tabletest::documentRows;

} // namespace subtest
