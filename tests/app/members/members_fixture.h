#pragma once

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <gtest/gtest.h>

#include "app/sale/sale_fixture.h"
#include "models/model_support.h"
#include "pcsc/pcsc_linux.h"
#include "screens/membre_page.h"
#include "support/docdb/two_tier.h"
#include "support/documents.h"
#include "support/pcsc/pcscd_bench.h"
#include "support/table_rows.h"
#include "widgets/bottom_sheet.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/membre_carte_nfc_panel.h"
#include "widgets/sport/membre_desktop_table.h"
#include "widgets/sport/membre_detail.h"

namespace membertest {

// Counts are kept per member id for the whole run: each test names its members after itself.
inline QString idOf(const QString& name)
{
    return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) + u'-' + name;
}

// A member as the sale stores it, findable by its first name, last name and telephone.
inline docdb::Map membreDoc(const QString& prenom, const QString& nom, docdb::Map extra = {})
{
    const docdb::Value* telephone = extra.find("telephone");
    const QString tel = telephone && telephone->isText() ? telephone->toText() : QString();
    docdb::Map doc { { "prenom", prenom }, { "nom", nom },
        { "search_terme", modelsupport::memberSearchTerms(prenom, nom, tel) } };
    modelsupport::mergeInto(doc, extra);
    return doc;
}

// A subscription of the member, running or ended at the side's fixed instant.
inline docdb::Map abonnementDe(const QString& membreId, const QString& prenom, const QString& nom,
    const QDateTime& start, const QDateTime& end, docdb::Map copie = {})
{
    docdb::Map membre { { "id", membreId }, { "prenom", prenom }, { "nom", nom } };
    modelsupport::mergeInto(membre, copie);
    return testsupport::abonnementDocument(std::move(membre), start, end);
}

// The text of a field, empty when it is not text (absent, removed).
inline QString textOf(const docdb::Value& value)
{
    return value.isText() ? value.toText() : QString();
}

// The plain text of a label, rich or not.
inline QString plain(const QLabel* label)
{
    return label ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : QString();
}

inline QStringList texts(const QWidget* root)
{
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>())
        out << plain(label);
    return out;
}

// The members page alone in the sale side's window, on a two-tier database whose server answers
// the count queries (so they can be counted and refused). On the bench, the real reader of a
// private pcscd with vpcd, in real time; otherwise a scripted reader in virtual time.
class MembersTest : public ::testing::Test {
protected:
    MembersTest() = default;
    explicit MembersTest(bool onTheBench) :
        bench(onTheBench ? startBench() : nullptr),
        side(bench ? std::make_shared<pcsc::PcscLinux>() : nullptr, tiers.cache())
    {
    }

    // Before the process's first PC/SC call.
    static std::unique_ptr<testsupport::PcscdBench> startBench()
    {
        auto started = std::make_unique<testsupport::PcscdBench>();
        if (!started->start())
            ADD_FAILURE() << started->errorText().toStdString();
        return started;
    }

    void put(const QString& collection, const QString& id, docdb::Map data)
    {
        side.services.put(collection, id, std::move(data));
    }
    docdb::Map read(const QString& collection, const QString& id)
    {
        return testsupport::waitFor(side.services.db->collection(collection).doc(id).get()).data();
    }
    void openPage()
    {
        page = new MembrePage;
        side.window.add(page);
    }
    // A loaded machine answers slowly: wait longer than the sale's tests do.
    bool waitFor(const std::function<bool()>& condition) { return side.runUntil(condition, 5000); }
    void resize(int width)
    {
        side.window.window->resize(width, 900);
        QCoreApplication::processEvents();
    }

    PaginatedListModel* tableModel() const { return page->table()->view()->model(); }
    QListView* rows() const { return page->table()->view()->listView(); }
    QModelIndex rowOf(const QString& membreId) const
    {
        for (int row = 0; row < tableModel()->rowCount(); ++row) {
            if (tableModel()->kind(row) == PaginatedListModel::RowKind::document
                && tableModel()->document(row).id() == membreId)
                return tableModel()->index(row);
        }
        return {};
    }
    table::TableRow tableRow(const QString& membreId) const
    {
        return page->table()->delegate()->rowAt(rowOf(membreId));
    }
    QString cellText(const QString& membreId, int column) const
    {
        return std::get<table::Cell>(tableRow(membreId).cells[column]).text;
    }
    // The last names shown by the table, in order.
    QStringList shownNoms() const
    {
        QStringList noms;
        for (int row = 0; row < tableModel()->rowCount(); ++row) {
            if (tableModel()->kind(row) == PaginatedListModel::RowKind::document)
                noms << tableModel()->document(row).get("nom").toText();
        }
        return noms;
    }
    void clickRow(const QString& membreId, const QString& action = {})
    {
        tabletest::clickRow(rows(), rowOf(membreId), action);
        side.settle(5);
    }
    BottomSheet* sheet() const
    {
        const QList<BottomSheet*> open = BottomSheet::openSheets();
        return open.isEmpty() ? nullptr : open.last();
    }
    bool noticed(const QString& message, const QString& title)
    {
        return waitFor([&] {
            for (const NoticeRecord& r : side.notices.records()) {
                if (r.message == message && r.title == title)
                    return true;
            }
            return false;
        });
    }

    std::unique_ptr<testsupport::PcscdBench> bench;
    testsupport::TwoTierDatabase tiers;
    saletest::SaleSide side { nullptr, tiers.cache() };
    MembrePage* page = nullptr;
};

} // namespace membertest
