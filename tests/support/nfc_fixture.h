#pragma once

#include "support/documents.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app_services.h"
#include "engine/service_names.h"
#include "engine/service_registry.h"
#include "navigator.h"
#include "platform/docdb/docdb.h"
#include "support/docdb/temp_database.h"
#include "support/notice_recorder.h"
#include "utils/nfc_manager.h"

namespace nfctest {

inline const QByteArray kUidCommand = QByteArray::fromHex("ffca000000");
inline const QByteArray kGranted = QByteArray::fromHex("ff0040aa0401010201");
inline const QByteArray kDenied = QByteArray::fromHex("ff00405d040f010101");
inline const QByteArray kScanAck = QByteArray::fromHex("ff0040a80401010101");
inline const QByteArray kAlreadyHandled = QByteArray::fromHex("ff0040000401010101");

inline const QString kExpiredText = QStringLiteral(
    "L'abonnement de ce client a expiré. Veuillez l'informer de renouveler son abonnement pour continuer à "
    "utiliser nos services.");

// Lets the event loop run for a real millisecond or so: the database answers from a worker.
inline void pumpOnce(int ms = 1)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A subscription document for a card, as the sale writes it.
inline docdb::Map abonnementDoc(const QString& membreId, const QDateTime& start, const QDateTime& end,
    const QString& card, const QString& prenom = QStringLiteral("Awa"))
{
    docdb::Map membre { { "prenom", prenom }, { "nom", "Camara" }, { "telephone", "620123456" }, { "id", membreId },
        { "card_uuid", card } };
    return testsupport::abonnementDocument(std::move(membre), start, end);
}

inline docdb::Map membreDoc(const QString& card, const QString& prenom = QStringLiteral("Awa"))
{
    return { { "nom", "Camara" }, { "prenom", prenom }, { "telephone", "620123456" }, { "card_uuid", card },
        { "fraisInscription", 40000 } };
}

// The App's side for a card-reader test: a temporary database registered for the App, a
// navigator (the access notices are shown only with a screen), the notices recorded, and a
// service of the test's own.
class AppSide {
public:
    AppSide()
    {
        registry.provide<docdb::Firestore>(engine::services::kDatabase, database.db());
        app::setRegistry(&registry);
        // The native end of the USB channel answers "startListening".
        registry.channel(engine::services::kUsbChannel)
            .platform()
            .setMethodCallHandler([this](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
                if (method == QLatin1String("startListening"))
                    ++startListeningCalls;
                co_return QVariant();
            });
    }
    ~AppSide() { app::setRegistry(nullptr); }

    void put(const QString& collection, const QString& id, docdb::Map data)
    {
        testsupport::await(database->collection(collection).doc(id).set(std::move(data)));
    }
    qsizetype count(const QString& collection)
    {
        return testsupport::await(database->collection(collection).get()).size();
    }
    void sendUsb(const QString& method, const QString& description)
    {
        registry.channel(engine::services::kUsbChannel).platform().invokeMethod(method, description);
    }

    testsupport::TempDatabase database;
    engine::ServiceRegistry registry;
    Navigator navigator;
    testsupport::NoticeRecorder notices;
    int startListeningCalls = 0;
    std::unique_ptr<NfcManager> manager = std::make_unique<NfcManager>();
};

// Runs a task of the service to its end, by `step` pumps the test chooses (real or virtual
// time); a failure comes back as the exception.
template<class T> class Driven {
public:
    explicit Driven(QCoro::Task<T> task) { run(std::move(task)); }
    bool done() const { return *m_done; }
    T take()
    {
        if (*m_error)
            std::rethrow_exception(*m_error);
        return std::move(**m_value);
    }

private:
    void run(QCoro::Task<T> task)
    {
        [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> value, std::shared_ptr<std::exception_ptr> error,
            std::shared_ptr<bool> done) -> QCoro::Task<> {
            try {
                value->emplace(co_await std::move(t));
            } catch (...) {
                *error = std::current_exception();
            }
            *done = true;
        }(std::move(task), m_value, m_error, m_done);
    }
    std::shared_ptr<std::optional<T>> m_value = std::make_shared<std::optional<T>>();
    std::shared_ptr<std::exception_ptr> m_error = std::make_shared<std::exception_ptr>();
    std::shared_ptr<bool> m_done = std::make_shared<bool>(false);
};

struct Unit { };

inline QCoro::Task<Unit> asUnit(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return Unit {};
}

} // namespace nfctest
