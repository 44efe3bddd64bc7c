/*
 * Builds one accounts-screen scene per test: in-process app services, a network seam installed
 * into their registry, the account API policy registered, and a demo club seeded with four membres
 * whose accounts all use kPassword. AccountsSide owns the scene; tests first sign someone in, then
 * call openPage, which adds a UtilisateurPage to the test window and waits until rows show. Its
 * other helpers read user documents straight from the store, wait by settling the event loop,
 * answer the confirmation dialog through MessageBox::current, and look inside the topmost bottom
 * sheet. The type helpers replace a field's text with real key clicks.
 */
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include <deployment_settings.h>

#include "app/users/users_fixture.h"
#include "models/boutique.h"
#include "models/utilisateur.h"
#include "screens/utilisateur_page.h"
#include "services/account_api_policy.h"
#include "support/demo_club.h"
#include "support/http/api_seam_network.h"
#include "support/notice_recorder.h"
#include "support/test_window.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/bottom_sheet.h"
#include "widgets/form_fields.h"
#include "widgets/loading_indicator.h"
#include "widgets/paginated_list.h"
#include "widgets/paginated_list_view.h"
#include "widgets/table_layout.h"
#include "widgets/users/utilisateur_detail.h"
#include "widgets/users/utilisateur_form_sheet.h"
#include "widgets/users/utilisateur_table.h"

namespace accountstest {

// The password given to loadDemoClub for the seeded accounts; signInAs always signs in with it.
inline const QString kPassword = QStringLiteral("Secret-42");

// Joins a telephone and the deployment's mail domain: "224610000001" gives "224610000001@" plus
// the domain, and an empty telephone gives "@" plus the domain alone.
inline QString address(const QString& telephone)
{
    return telephone + QLatin1Char('@') + QString::fromUtf8(deployment::kEmailDomain);
}

// A club on the embedded deployment: its root administrator, a Caissier and a Manager (demo
// accounts), the account API answering in-process behind a seam, a 1600 by 900 window and the
// notices recorded.
class AccountsSide {
public:
    AccountsSide()
    {
        // The seam is installed into the registry before the policy is registered and before the
        // club is seeded; club and demo then keep the seeded emails and boutique that the tests
        // sign in with.
        network = testsupport::ApiSeamNetwork::install(services.registry);
        registerAccountApiPolicy(services.registry);
        admin::DemoOptions options;
        options.membres = 4;
        const testsupport::DemoClub seeded
            = testsupport::loadDemoClub(services.db, *services.authService, options, kPassword);
        club = seeded.club;
        demo = seeded.demo;
    }
    ~AccountsSide()
    {
        // Overlays are closed while the window still exists, then the window is dropped and the
        // loop settled so deferred deletions run before the other members go.
        formtest::closeOverlays();
        window.window.reset();
        userstest::settle();
    }

    // Signs in on the default instance and writes that user's local copy, as the sign-in does.
    void signInAs(const QString& email)
    {
        // waitFor blocks on each step, so a refused sign-in fails here before the local copy is
        // written.
        testsupport::waitFor(services.authService->instance().signInWithEmailAndPassword(email, kPassword));
        testsupport::waitFor(updateUserLocalData(false));
    }
    void signInAsAdmin() { signInAs(club.adminEmail); }

    // The boutique's id is taken from the club's boutique map and turned into text before the
    // model is built from that same map.
    Boutique boutique() const { return Boutique::fromJson(idAsText(club.boutique.value("id")), club.boutique); }

    UtilisateurPage* openPage(int width = 1600)
    {
        // The window gets its width before the page is built, so the page starts at that width;
        // the wait is an EXPECT, so a page that shows nothing fails the test but still returns the
        // page.
        window.window->resize(width, 900);
        page = new UtilisateurPage(boutique());
        window.add(page);
        EXPECT_TRUE(waitUntil([&] { return shownCount() > 0; }));
        return page;
    }

    PaginatedListModel* model() const
    {
        // Table mode reads the table view's model, card mode the card list's; with neither view
        // this is null and shownCount gives 0.
        if (page->table())
            return page->table()->view()->model();
        return page->cardList() ? page->cardList()->model() : nullptr;
    }
    int shownCount() const { return model() ? model()->shownCount() : 0; }
    QStringList shownNames() const
    {
        // Only document rows count; names are sorted so the comparison ignores the list order.
        QStringList names;
        for (int i = 0; model() && i < model()->rowCount(); ++i) {
            if (model()->kind(i) == PaginatedListModel::RowKind::document)
                names << model()->document(i).data().value("nom").toText();
        }
        names.sort();
        return names;
    }

    // The user document of that telephone, read now.
    std::optional<docdb::DocumentSnapshot> userByTelephone(const QString& telephone)
    {
        // Reads the whole collection on every call and returns the first document whose telephone
        // is text and equal; a missing or non-text telephone never matches, and no match gives
        // nullopt.
        const docdb::QuerySnapshot all = services.all(Utilisateur::kCollection);
        for (const docdb::DocumentSnapshot& doc : all.docs()) {
            if (doc.data().value("telephone").isText() && doc.data().value("telephone").toText() == telephone)
                return doc;
        }
        return std::nullopt;
    }
    Utilisateur utilisateur(const QString& telephone)
    {
        const auto doc = userByTelephone(telephone);
        // A missing account is recorded as a failure, but a default Utilisateur is returned so the
        // test can go on.
        EXPECT_TRUE(doc.has_value()) << telephone.toStdString();
        return doc ? Utilisateur::fromJson(doc->id(), doc->data()) : Utilisateur();
    }
    bool signsIn(const QString& email, const QString& password)
    {
        try {
            // The "check" instance keeps this trial apart from the default instance the page is
            // signed in on; only AuthException becomes false, any other exception propagates.
            testsupport::waitFor(
                services.authService->instance(QStringLiteral("check")).signInWithEmailAndPassword(email, password));
            return true;
        } catch (const auth::AuthException&) {
            return false;
        }
    }

    bool waitUntil(const std::function<bool()>& condition) { return userstest::settleUntil(condition); }
    bool noticed(const QString& message, const QString& title)
    {
        // True once one recorded notice has exactly this message and this title; false if
        // settleUntil gives up first.
        return waitUntil([&] {
            for (const NoticeRecord& r : notices.records()) {
                if (r.message == message && r.title == title)
                    return true;
            }
            return false;
        });
    }
    QDialog* confirmation()
    {
        // Returns null when no dialog appeared within the wait.
        waitUntil([] { return MessageBox::current() != nullptr; });
        return MessageBox::current();
    }
    // Answers the open confirmation with "OUI" or "NON".
    void answer(bool yes)
    {
        QDialog* dialog = confirmation();
        // An ASSERT inside a void helper leaves only this helper, not the calling test.
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->findChild<QPushButton*>(yes ? "confirmButton" : "cancelButton"), Qt::LeftButton);
        // Waits for the dialog to be gone so the caller sees what the answer caused.
        waitUntil([] { return MessageBox::current() == nullptr; });
    }
    BottomSheet* topSheet() const
    {
        const QList<BottomSheet*> open = BottomSheet::openSheets();
        // The last open sheet is the one on top.
        return open.isEmpty() ? nullptr : open.last();
    }
    template<class T> T* sheetContent() const
    {
        BottomSheet* sheet = topSheet();
        if (!sheet)
            return nullptr;
        // The sheet's content itself when it is a T, else its first T descendant; null when
        // neither exists.
        if (auto* content = qobject_cast<T*>(sheet->content()))
            return content;
        return sheet->content()->findChild<T*>();
    }

    // Members are built in declaration order and destroyed in reverse, so services outlive the
    // window and the notice recorder.
    userstest::AppServices services;
    std::shared_ptr<testsupport::ApiSeamNetwork> network;
    admin::Club club;
    admin::DemoSummary demo;
    formtest::TestWindow window { 1600, 900 };
    testsupport::NoticeRecorder notices;
    // Null until openPage is called.
    UtilisateurPage* page = nullptr;
};

inline void type(QLineEdit* edit, const QString& text)
{
    // Selecting everything then Backspace clears the edit before typing key by key, so each call
    // replaces the previous text; an empty text leaves the edit empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

inline void type(FormField* field, const QString& text)
{
    // Types into the first QLineEdit under the form field.
    type(field->findChild<QLineEdit*>(), text);
}

} // namespace accountstest
