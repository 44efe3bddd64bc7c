#pragma once

#include <QApplication>
#include <QTest>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/models/model_fixture.h"
#include "app/users/users_fixture.h"
#include "engine/service_names.h"
#include "pcsc/pcsc_platform.h"
#include "screens/abonnement_page.h"
#include "support/nfc_fixture.h"
#include "support/notice_recorder.h"
#include "support/pcsc/fake_pcsc_platform.h"
#include "support/test_window.h"
#include "support/virtual_clock.h"
#include "utils/form_builder.h"
#include "utils/nfc_manager.h"
#include "widgets/bottom_sheet.h"
#include "widgets/choice_chips.h"
#include "widgets/form_fields.h"
#include "widgets/sport/abonnement_form_sheet.h"
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace saletest {

using namespace std::chrono_literals;

// 2 April 2026 12:00 in Conakry (UTC, no clock changes).
inline qint64 kNowUs = QDateTime(QDate(2026, 4, 2), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;

inline QDateTime local(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

inline const QString kRootUser
    = QStringLiteral(R"({"id":"u1","nom":"Admin","code":"123456","role":"Administrateur","is_root":true})");

// The App's services for a screen of the sale: a temporary database, the local store with a
// signed-in user who may sell, a window of 1600 by 900 holding the navigator, the notices
// recorded, and a card-reader service of its own.
class SaleSide {
public:
    // Without a reader: a scripted one in virtual time. With one (the vpcd bench): real time.
    // Without a database: a temporary one of the services' own.
    explicit SaleSide(
        std::shared_ptr<pcsc::PcscPlatform> reader = nullptr, std::shared_ptr<docdb::Firestore> database = nullptr) :
        services(std::move(database))
    {
        services.box->put("user", kRootUser);
        services.registry.channel(engine::services::kUsbChannel)
            .platform()
            .setMethodCallHandler(
                [](const QString&, const QVariant&) -> QCoro::Task<QVariant> { co_return QVariant(); });
        if (!reader) {
            clock = std::make_unique<testsupport::VirtualClock>(kNowUs);
            platform = std::make_shared<testsupport::FakePcscPlatform>();
            platform->setReaders({ "ACS ACR122U PICC Interface 00 00" });
            reader = platform;
        }
        pcsc::PcscPlatform::setInstance(reader);
        NfcManager::setInstance(manager.get());
    }
    ~SaleSide()
    {
        for (BottomSheet* sheet : BottomSheet::openSheets())
            sheet->close();
        nfctest::Driven<nfctest::Unit> disposing(nfctest::asUnit(manager->dispose()));
        runUntil([&] { return disposing.done() && manager->idle(); });
        NfcManager::setInstance(nullptr);
        if (!manager->idle())
            (void)manager.release(); // still waiting: leave it rather than free it under a task
        pcsc::PcscPlatform::setInstance(nullptr);
        window.window.reset();
        QApplication::processEvents();
    }

    // Lets the database answer (real time) and the card service move (virtual time, when used).
    bool runUntil(const std::function<bool()>& condition, int rounds = 2000)
    {
        for (int i = 0; i < rounds && !condition(); ++i) {
            QTest::qWait(clock ? 1 : 5);
            if (clock)
                clock->advance(5ms);
        }
        return condition();
    }
    void settle(int rounds = 40)
    {
        runUntil([] { return false; }, rounds);
    }

    modeltest::ScopedTimeZone zone { "Africa/Conakry" };
    userstest::AppServices services;
    std::unique_ptr<testsupport::VirtualClock> clock;
    std::shared_ptr<testsupport::FakePcscPlatform> platform;
    std::unique_ptr<NfcManager> manager = std::make_unique<NfcManager>();
    formtest::TestWindow window { 1600, 900 };
    testsupport::NoticeRecorder notices;
};

inline const QString kCard = QStringLiteral("04a21b9c");

inline docdb::Map programmeDoc(const QString& nom, qint64 prix, std::optional<qint64> frais = std::nullopt)
{
    docdb::Map map { { "nom", nom }, { "type", "Mensuel" }, { "prix", prix } };
    if (frais)
        map.insert("frais_inscription_defaut", *frais);
    return map;
}

// Drives the subscriptions page of a side as a user would: opens sales, fills the form, answers
// the confirmation, and reads the database back.
class SaleDriver {
public:
    explicit SaleDriver(SaleSide& s) : side(s) { }

    void openPage()
    {
        page = new AbonnementPage;
        side.window.add(page);
        side.runUntil([&] { return !page->programmes.isEmpty(); });
    }

    BottomSheet* sheet() const
    {
        const QList<BottomSheet*> open = BottomSheet::openSheets();
        return open.isEmpty() ? nullptr : open.last();
    }
    AbonnementFormSheet* form() const
    {
        return sheet() ? qobject_cast<AbonnementFormSheet*>(sheet()->content()) : nullptr;
    }

    // Opens a sale and waits for what the sheet shows first.
    std::unique_ptr<nfctest::Driven<nfctest::Unit>> openSale()
    {
        auto sale = std::make_unique<nfctest::Driven<nfctest::Unit>>(nfctest::asUnit(page->showAddAbonnementWidget()));
        side.runUntil([&] { return sheet() != nullptr || sale->done(); });
        return sale;
    }
    void continueWithoutCard()
    {
        auto* button = sheet()->findChild<QPushButton*>("continuerSansCarte");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        // The form follows the sale's new read of the programmes.
        ASSERT_TRUE(side.runUntil([&] { return form() != nullptr; }));
    }
    void fill(const QString& name, const QString& text)
    {
        auto* edit = form()->form()->field(name)->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void fillMember(const QString& telephone)
    {
        fill("prenom", "Fanta");
        fill("nom", "Keita");
        fill("telephone", telephone);
        fill("adresse", "Kaloum");
    }
    void chooseProgramme(int index = 0)
    {
        auto* combo = form()->form()->field("programme")->findChild<QComboBox*>();
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }
    void submit() { QTest::mouseClick(form()->submitButton(), Qt::LeftButton); }
    // The whole message, or a part of it (a store's own error text).
    enum class Match { whole, part };
    bool noticed(const QString& message, const QString& title, Match match = Match::whole)
    {
        return side.runUntil([&] {
            for (const NoticeRecord& r : side.notices.records()) {
                if ((match == Match::whole ? r.message == message : r.message.contains(message)) && r.title == title)
                    return true;
            }
            return false;
        });
    }
    QDialog* confirmation()
    {
        side.runUntil([] { return MessageBox::current() != nullptr; });
        return MessageBox::current();
    }
    docdb::QuerySnapshot all(const QString& collection) { return side.services.all(collection); }
    qint64 compteur(const QString& membreId)
    {
        const docdb::QuerySnapshot membres = all("membres");
        for (const auto& doc : membres.docs()) {
            if (doc.id() == membreId)
                return doc.data().value("nombreAbonnements").isInteger()
                    ? doc.data().value("nombreAbonnements").toInteger()
                    : -1;
        }
        return -1;
    }
    void seedCardSubscription(const QDateTime& end)
    {
        side.services.put("membres", "awa",
            { { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620000001" }, { "card_uuid", kCard },
                { "nombreAbonnements", 1 }, { "fraisInscription", 40000 } });
        docdb::Map membre { { "prenom", "Awa" }, { "nom", "Bah" }, { "telephone", "620000001" },
            { "adresse", "Dixinn" }, { "id", "awa" }, { "card_uuid", kCard } };
        side.services.put("abonnements", "a1", testsupport::abonnementDocument(membre, local(2026, 3, 15), end));
    }

    SaleSide& side;
    AbonnementPage* page = nullptr;
};

} // namespace saletest
