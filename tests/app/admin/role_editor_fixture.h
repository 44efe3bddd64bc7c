#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/users/users_fixture.h"
#include "screens/role_permission_page.h"
#include "support/notice_recorder.h"
#include "support/test_window.h"
#include "widgets/title_bar.h"

namespace roletest {

inline const QString kEntreprise = QStringLiteral("e1");

// The local copy of a signed-in staff user of the enterprise e1 with that role.
inline QString userCopy(const QString& role)
{
    return QStringLiteral(R"({"id":"u1","nom":"Aminata Sylla","code":"123456","role":"%1","is_root":false,)"
                          R"("entreprise":{"id":"e1","nom":"Club Kaloum"}})")
        .arg(role);
}

inline docdb::Map roleDocument(const QString& nom, const QStringList& permissions)
{
    docdb::Array names;
    for (const QString& name : permissions)
        names.push_back(name);
    return { { QStringLiteral("nom"), nom }, { QStringLiteral("permissions"), names },
        { QStringLiteral("entreprise"), docdb::Map { { QStringLiteral("id"), kEntreprise } } } };
}

// The App's services with a user signed in (so that the role cache follows e1), a window of
// 1600 by 900 holding the navigator, and the notices recorded.
class EditorSide {
public:
    explicit EditorSide(std::shared_ptr<docdb::Firestore> db = nullptr) : services(std::move(db)) { }

    void signIn(const QString& role)
    {
        if (!services.signIn().currentUser())
            services.signInAs(QStringLiteral("224620000001@korvana.local"));
        services.box->put(QStringLiteral("user"), userCopy(role));
    }
    RolePermissionPage* open()
    {
        page = new RolePermissionPage;
        window.add(page);
        return page;
    }
    // Waits until the role cache follows e1 live and the page shows its roles.
    bool openFollowing()
    {
        open();
        return until([] { return RolePermissionService::instance().following(); });
    }
    // Signs in an Administrateur and opens the editor, once it shows the three roles.
    bool openAsAdministrateur()
    {
        signIn(QStringLiteral("Administrateur"));
        return openFollowing() && until([&] { return page->roleEntries().size() == 3; });
    }
    bool until(const std::function<bool()>& condition) { return userstest::settleUntil(condition); }
    void resize(int width)
    {
        window.window->resize(width, 900);
        QCoreApplication::processEvents();
    }

    QPushButton* entry(const QString& nom) const
    {
        for (QPushButton* e : page->roleEntries()) {
            if (e->property("nom").toString() == nom)
                return e;
        }
        return nullptr;
    }
    QStringList entryNames() const
    {
        QStringList names;
        for (QPushButton* e : page->roleEntries())
            names << e->property("nom").toString();
        return names;
    }
    // What an entry shows besides its name: its kind and its count.
    QStringList entryTexts(const QString& nom) const
    {
        QStringList texts;
        if (QPushButton* e = entry(nom)) {
            for (QLabel* label : e->findChildren<QLabel*>())
                texts << label->text();
        }
        return texts;
    }
    QCheckBox* box(UserAction action) const { return page->findChild<QCheckBox*>(userActionName(action)); }
    QStringList tickedBoxes() const
    {
        QStringList names;
        for (QCheckBox* b : page->findChildren<QCheckBox*>()) {
            if (b->isChecked())
                names << b->objectName();
        }
        return names;
    }
    QString labelText(const QString& name) const
    {
        auto* label = page->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }

    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void select(const QString& nom) { click(entry(nom)); }
    // Clicks the box of the key where its indicator is drawn (the box spans the editor).
    void tick(UserAction action)
    {
        QCheckBox* b = box(action);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
        QCoreApplication::processEvents();
    }
    // Presses "Enregistrer" and waits for the notice that ends the save.
    void save()
    {
        const qsizetype before = notices.records().size();
        click(page->saveButton());
        ASSERT_TRUE(until([&] { return notices.records().size() > before && !page->saving(); }));
    }

    // The stored roles of e1: name -> permission names.
    QMap<QString, QStringList> stored()
    {
        QMap<QString, QStringList> roles;
        const docdb::QuerySnapshot snapshot = services.all(RolePermission::kCollection);
        for (const docdb::DocumentSnapshot& doc : snapshot.docs()) {
            const RolePermission role = RolePermission::fromJson(doc.id(), doc.data());
            roles.insert(role.nom, role.permissions);
        }
        return roles;
    }
    qsizetype storedCount() { return services.all(RolePermission::kCollection).size(); }

    userstest::AppServices services;
    formtest::TestWindow window { 1600, 900 };
    testsupport::NoticeRecorder notices;
    RolePermissionPage* page = nullptr;
};

} // namespace roletest
