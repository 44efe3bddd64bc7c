/*
 * Shared driver for the programme page tests. ProgrammesSide owns the app services, a 1600 by 900
 * test window and a notice recorder, and open() puts a new ProgrammePage into that window. Its
 * helpers find rows, cards, sheets, form fields and dialogs and act on them with simulated clicks
 * and keys. The table helpers need a page opened wide enough for the table, and the card helpers
 * one narrow enough for cards. Free functions build seed documents and expected texts. Waits poll
 * the event loop in 5 ms steps until a condition holds or the limit runs out.
 */
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include "app/users/users_fixture.h"
#include "models/model_support.h"
#include "screens/programme_page.h"
#include "support/docdb/store_refusal.h"
#include "support/notice_recorder.h"
#include "support/table_rows.h"
#include "support/test_window.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"
#include "widgets/form_fields.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/sport/programme_desktop_table.h"
#include "widgets/sport/programme_form_sheet.h"
#include "widgets/sport/programme_list_tile.h"
#include "widgets/table_layout.h"

namespace progtest {

// French digit grouping: a narrow no-break space between digits ("40 000 GNF").
inline QString grouped(const QString& text)
{
    // Only a space with a digit on both sides is replaced, because the lookahead does not consume
    // the next digit: "1 000 000 GNF" has both inner spaces replaced, while the space in "0 GNF"
    // is kept.
    QString out = text;
    return out.replace(QRegularExpression(QStringLiteral("(\\d) (?=\\d)")), QStringLiteral("\\1\u202F"));
}

// The constructor stores this user, so each test starts signed in as a root Administrateur unless
// it calls signInAs.
inline const QString kRoot
    = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456","role":"Administrateur","is_root":true})");

// Same shape as kRoot, but with id "u2", is_root false and the role given, so only the role
// decides the rights.
inline QString userWithRole(const QString& role)
{
    return QStringLiteral(R"({"id":"u2","nom":"Diallo","code":"1","role":"%1","is_root":false})").arg(role);
}

// prix and frais are set only when given, which lets tests store programmes with no price or no
// fee; the type defaults to "Mensuel" and the search terms come from the name.
inline docdb::Map programme(const QString& nom, std::optional<qint64> prix = std::nullopt,
    std::optional<qint64> frais = std::nullopt, const QString& type = QStringLiteral("Mensuel"))
{
    docdb::Map map { { "nom", nom }, { "type", type }, { "search_terme", modelsupport::searchTerms(nom) } };
    if (prix)
        map.insert("prix", *prix);
    if (frais)
        map.insert("frais_inscription_defaut", *frais);
    return map;
}

using testsupport::StoreRefusal;

// The App's services with a signed-in user, a window of 1600 by 900 holding the navigator and
// the notices recorded; opens the page and drives it as a user would.
class ProgrammesSide {
public:
    ProgrammesSide() { services.box->put("user", kRoot); }
    // Overlays are closed before the window is destroyed, and settling runs last so that pending
    // store work ends before the services go away.
    ~ProgrammesSide()
    {
        formtest::closeOverlays();
        window.window.reset();
        userstest::settle();
    }

    void signInAs(const QString& role) { services.box->put("user", userWithRole(role)); }
    void seed(const QString& id, docdb::Map doc) { services.put(Programme::kCollection, id, std::move(doc)); }
    docdb::QuerySnapshot stored() { return services.all(Programme::kCollection); }
    // Scans a fresh snapshot of the whole collection and returns nullopt when no document has the
    // id.
    std::optional<docdb::Map> storedDoc(const QString& id)
    {
        const docdb::QuerySnapshot all = stored();
        for (const docdb::DocumentSnapshot& doc : all.docs()) {
            if (doc.id() == id)
                return doc.data();
        }
        return std::nullopt;
    }

    // The window is resized and events are processed before the page is created, so the page
    // starts at that width: 1600 gives the table and 450 the cards in these tests. page is
    // overwritten without being deleted, so the tests delete the previous page themselves.
    ProgrammePage* open(int width = 1600)
    {
        window.window->resize(width, 900);
        QCoreApplication::processEvents();
        page = new ProgrammePage;
        window.add(page);
        return page;
    }
    // Follows whichever list the page shows now, so it stays correct after a width change swaps
    // table and cards.
    PaginatedListModel* model() const
    {
        return page->table() ? page->table()->view()->model() : page->cardList()->model();
    }
    // Also waits for loading to end, so a count that matches during a reload does not count yet;
    // shownCount is compared rather than rowCount, which can hold rows that are not documents.
    bool listed(int count)
    {
        return waitReal([&] { return !model()->loading() && model()->shownCount() == count; });
    }
    // Lets the database answer what is pending, without waiting for anything in particular.
    static void settle(int rounds = 40)
    {
        for (int i = 0; i < rounds; ++i)
            QTest::qWait(5);
    }
    // Polls up to 600 times 5 ms, about 3 s, then tests the condition once more, so the result
    // reflects the state at return.
    static bool waitReal(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 600 && !condition(); ++i)
            QTest::qWait(5);
        return condition();
    }
    // The names shown, in order.
    QStringList names() const
    {
        QStringList out;
        // Skips rows whose kind is not a document.
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (model()->kind(row) == PaginatedListModel::RowKind::document)
                out.append(model()->document(row).data().value("nom").toText());
        }
        return out;
    }

    // ---- the table ----
    QListView* rows() const { return page->table()->view()->listView(); }
    // Returns an invalid index when no listed document has the id.
    QModelIndex rowOf(const QString& id) const
    {
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (model()->kind(row) == PaginatedListModel::RowKind::document && model()->document(row).id() == id)
                return model()->index(row);
        }
        return {};
    }
    table::TableRow tableRow(const QString& id) const { return page->table()->delegate()->rowAt(rowOf(id)); }
    QStringList actionLabels(const QString& id) const { return tabletest::actionLabels(rows(), rowOf(id)); }
    // Clicks an action of a row where it is drawn, or the row's first cell.
    void click(const QString& id, const QString& action = {}) { tabletest::clickRow(rows(), rowOf(id), action); }

    // ---- the cards ----
    ProgrammeListTile* tile(const QString& nom) const
    {
        // The name label holds HTML, so the match is by containment and the first matching card
        // wins; "Boxe" would also match a card named "Boxe thai".
        for (QWidget* widget : page->cardList()->tiles()) {
            auto* card = qobject_cast<ProgrammeListTile*>(widget);
            if (card && card->findChild<QLabel*>("tileNom")->text().contains(nom))
                return card;
        }
        return nullptr;
    }

    // A tap on the card's name line.
    void tapCard(const QString& nom)
    {
        ProgrammeListTile* card = tile(nom);
        ASSERT_NE(card, nullptr);
        QTest::mouseClick(card->findChild<QLabel*>("tileNom"), Qt::LeftButton);
    }

    // ---- sheets, the form and notices ----
    BottomSheet* sheet() const
    {
        // The last sheet in BottomSheet::openSheets() is taken; nullptr when none is open.
        const QList<BottomSheet*> open = BottomSheet::openSheets();
        return open.isEmpty() ? nullptr : open.last();
    }
    ProgrammeFormSheet* form() const
    {
        return sheet() ? qobject_cast<ProgrammeFormSheet*>(sheet()->content()) : nullptr;
    }
    // Both boxes are the first editor of that kind inside the named field and need the form to be
    // open.
    QLineEdit* box(const QString& name) const { return form()->form()->field(name)->findChild<QLineEdit*>(); }
    QComboBox* typeBox() const { return form()->form()->field("type")->findChild<QComboBox*>(); }
    // Select-all and Backspace clear the box, then the text is typed key by key, so grouping and
    // validation react as they do for a user; an empty text only clears the box.
    void fill(const QString& name, const QString& text)
    {
        QLineEdit* edit = box(name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // setCurrentIndex alone does not emit QComboBox::activated, so it is emitted by hand; a type
    // not in the list gives index -1.
    void chooseType(const QString& type)
    {
        const int index = typeBox()->findText(type);
        typeBox()->setCurrentIndex(index);
        Q_EMIT typeBox()->activated(index);
    }
    void submit() { QTest::mouseClick(form()->submitButton(), Qt::LeftButton); }
    QString fieldError(const QString& name) const { return form()->form()->field(name)->errorText(); }
    // An empty message matches any message, so only kind and title are then checked.
    bool noticed(NoticeKind kind, const QString& title, const QString& message = {})
    {
        return waitReal([&] {
            for (const NoticeRecord& r : notices.records()) {
                if (r.kind == kind && r.title == title && (message.isEmpty() || r.message == message))
                    return true;
            }
            return false;
        });
    }
    bool anySuccess() const
    {
        for (const NoticeRecord& r : notices.records()) {
            if (r.kind == NoticeKind::success)
                return true;
        }
        return false;
    }
    // Returns nullptr if no message box appears within the wait.
    QDialog* confirmation() const
    {
        waitReal([] { return MessageBox::current() != nullptr; });
        return MessageBox::current();
    }
    static QString dialogText(QDialog* dialog, const char* name) { return dialog->findChild<QLabel*>(name)->text(); }
    // Processes events after the click, so the handling of the answer starts before the caller
    // checks anything.
    static void answer(QDialog* dialog, const char* button)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    userstest::AppServices services;
    formtest::TestWindow window { 1600, 900 };
    testsupport::NoticeRecorder notices;
    // Null until open() runs.
    ProgrammePage* page = nullptr;
};

} // namespace progtest
