#include "services/refused_batches.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "app_services.h"
#include "engine/service_names.h"
#include "platform/auth/auth.h"
#include "platform/docdb/error.h"
#include "platform/docdb/firestore.h"
#include "platform/kvstore/store.h"
#include "utils/form_builder.h"

namespace {

const QString kBatchId = QStringLiteral("batchId");
const QString kAuthor = QStringLiteral("author");
const QString kCode = QStringLiteral("code");
const QString kMessage = QStringLiteral("message");

QJsonObject decode(const QString& entry)
{
    return QJsonDocument::fromJson(entry.toUtf8()).object();
}

void showNotice(const QStringList& serverMessages)
{
    MakeForm::errorMessage(RefusedBatches::noticeText(serverMessages), QStringLiteral("Erreur"), 5);
}

} // namespace

RefusedBatches::RefusedBatches(std::shared_ptr<kvstore::Store> box) :
    m_box(std::move(box)), m_self(std::make_shared<RefusedBatches*>(this))
{
    auto db = app::registry().find<docdb::Firestore>(engine::services::kDatabase);
    m_auth = app::registry().find<auth::AuthService>(engine::services::kAuth);
    if (!db || !m_auth || !m_box)
        return;
    m_db = db;
    std::weak_ptr<RefusedBatches*> self = m_self;
    db->onRefusal([self](const docdb::BatchRefusal& refusal) {
        if (auto alive = self.lock())
            (*alive)->heard(refusal);
    });
    m_authState = m_auth->instance().authStateChanges([self](const std::optional<auth::User>& user) {
        if (auto alive = self.lock(); alive && user)
            (*alive)->signedIn(user->uid);
    });
}

RefusedBatches::~RefusedBatches()
{
    m_authState.cancel();
    if (auto db = m_db.lock())
        db->onRefusal(nullptr);
}

QString RefusedBatches::noticeText(const QStringList& serverMessages)
{
    QStringList reasons;
    for (const QString& message : serverMessages) {
        if (!reasons.contains(message))
            reasons << message;
    }
    const QString why = reasons.join(u' ');
    if (serverMessages.size() == 1)
        return QStringLiteral("Une modification a été refusée par le serveur du club : %1").arg(why);
    return QStringLiteral("%1 modifications ont été refusées par le serveur du club : %2")
        .arg(serverMessages.size())
        .arg(why);
}

QString RefusedBatches::reasonOf(const docdb::Error& error)
{
    if (error.code() == docdb::codes::kNotFound)
        return QStringLiteral("la fiche modifiée n'existe plus, elle a été supprimée depuis un autre poste.");
    return error.message();
}

void RefusedBatches::heard(const docdb::BatchRefusal& refusal)
{
    // Nobody was signed in when it was written: there is nobody to show it to.
    if (refusal.authorUid.isEmpty())
        return;
    const std::optional<auth::User> user = m_auth->instance().currentUser();
    if (user && user->uid == refusal.authorUid) {
        showNotice({ reasonOf(refusal.error) });
        return;
    }
    QStringList entries = kept();
    for (const QString& entry : entries) {
        if (decode(entry).value(kBatchId).toString() == refusal.batchId)
            return; // heard already
    }
    const QJsonObject entry { { kBatchId, refusal.batchId }, { kAuthor, refusal.authorUid },
        { kCode, refusal.error.code() }, { kMessage, reasonOf(refusal.error) } };
    entries << QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    while (entries.size() > kMaxKept)
        entries.removeFirst();
    keep(entries);
}

void RefusedBatches::signedIn(const QString& uid)
{
    QStringList others;
    QStringList messages;
    for (const QString& entry : kept()) {
        const QJsonObject refusal = decode(entry);
        if (refusal.value(kAuthor).toString() == uid)
            messages << refusal.value(kMessage).toString();
        else
            others << entry;
    }
    if (messages.isEmpty())
        return;
    // Forgotten once shown: a refusal is told to its author once.
    keep(others);
    showNotice(messages);
}

QStringList RefusedBatches::kept() const
{
    return m_box->get(kStoreKey).toStringList();
}

void RefusedBatches::keep(const QStringList& entries)
{
    try {
        if (entries.isEmpty())
            m_box->remove(kStoreKey);
        else
            m_box->put(kStoreKey, entries);
    } catch (const kvstore::Error& e) {
        // Never in the way of the database's sync, which tells us from its sender.
        qWarning().noquote() << QStringLiteral("Refus du serveur non conservé :") << e.message();
    }
}
