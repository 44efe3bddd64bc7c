#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/users/users_fixture.h"
#include "localization.h"
#include "screens/profil_page.h"
#include "support/notice_recorder.h"
#include "support/test_window.h"
#include "utils/helpers.h"
#include "widgets/form_fields.h"

namespace profiltest {

inline const QString kEmail = QStringLiteral("224620000001@korvana.local");
inline const QString kPassword = QStringLiteral("Secret-42");

// Runs the event loop until the condition holds; the bound only keeps a broken run from hanging
// (password hashing and the database answer from worker threads).
template<class F> bool eventually(F condition)
{
    for (int i = 0; i < 4000 && !condition(); ++i)
        QTest::qWait(5);
    return condition();
}

inline docdb::Map userDoc(const QString& nom, const docdb::Value& role, const docdb::Value& telephone)
{
    return { { "nom", nom }, { "role", role }, { "telephone", telephone }, { "email", kEmail }, { "code", "C1" },
        { "boutique", docdb::Map { { "id", "b1" }, { "nom", "Kaloum" } } },
        { "entreprise", docdb::Map { { "id", "e1" }, { "nom", "Club" } } }, { "status", true } };
}

// A signed-in user with its document and local copy, and the profile in a window; the language
// of the run is put back to French afterwards.
class ProfilFixture : public ::testing::Test {
protected:
    ProfilFixture()
    {
        localization::installToolkitTranslations(QStringLiteral("fr_FR"));
        uid = services.signInAs(kEmail, kPassword);
        setUser(userDoc(QStringLiteral("Awa Camara"), "Caissier", "620000001"));
    }
    ~ProfilFixture() override
    {
        window.reset();
        localization::setAppliedLocale({});
        localization::installToolkitTranslations(QStringLiteral("fr_FR"));
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    }

    void setUser(docdb::Map data)
    {
        services.put(Utilisateur::kCollection, uid, std::move(data));
        testsupport::waitFor(updateUserLocalData(false));
    }

    // A new page in a new window; waits for the user to be read.
    ProfilPage* open(int width = 1200, int height = 800)
    {
        window = std::make_unique<formtest::TestWindow>(width, height);
        auto* page = new ProfilPage;
        window->add(page);
        EXPECT_TRUE(eventually([page] { return !page->showsProgress(); }));
        return page;
    }

    static void type(FormField* field, const QString& text)
    {
        auto* edit = qobject_cast<FormTextField*>(field)->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static QString textOf(Form* form, const char* name)
    {
        return qobject_cast<FormTextField*>(form->field(QString::fromLatin1(name)))->lineEdit()->text();
    }
    // Clicks and waits until a notice came (the saves end with one, or stop without).
    bool clickForNotice(QPushButton* button)
    {
        const qsizetype before = notices.records().size();
        QTest::mouseClick(button, Qt::LeftButton);
        return eventually([&] { return notices.records().size() > before; });
    }

    userstest::AppServices services;
    QString uid;
    testsupport::NoticeRecorder notices;
    std::unique_ptr<formtest::TestWindow> window;
};

} // namespace profiltest
