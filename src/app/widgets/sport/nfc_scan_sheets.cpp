/*
 * Runs card reads alongside bottom sheets. NfcPendingRead starts a read in a detached coroutine,
 * stores its outcome in shared state and emits done(). The sheets connect to done() to replace the
 * animation with buttons. presentDuringRead shows a sheet; whether it closes or fails to appear,
 * it then ends the active card session and waits for the read. This keeps the caller's
 * NfcPendingRead, which the sheet's slots refer to, alive until its read has ended.
 */
#include "widgets/sport/nfc_scan_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "services/membre_carte_service.h"
#include "theme.h"
#include "utils/nfc_manager.h"
#include "widgets/bottom_sheet.h"
#include "widgets/sport/nfc_animation.h"
#include "widgets/text_labels.h"

NfcPendingRead::NfcPendingRead(QCoro::Task<std::optional<NfcCardResult>> read, QObject* parent) : QObject(parent)
{
    // The lambda coroutine is called at once and not kept. It holds the state through a shared_ptr
    // and the object through a QPointer, so it can outlive the NfcPendingRead without touching
    // freed memory.
    [](QCoro::Task<std::optional<NfcCardResult>> task, std::shared_ptr<State> state,
        QPointer<NfcPendingRead> self) -> QCoro::Task<> {
        try {
            state->result = co_await std::move(task);
        } catch (...) {
            state->result.reset();
        }
        // finished is set before done() is emitted, so a slot or wait() that checks finished()
        // sees that the read has ended.
        state->finished = true;
        if (self)
            Q_EMIT self->done();
    }(std::move(read), m_state, QPointer<NfcPendingRead>(this));
}

QCoro::Task<> NfcPendingRead::wait()
{
    // If the read has already ended, done() will not come again. Waiting only when unfinished
    // avoids hanging forever.
    if (!finished())
        co_await qCoro(this, &NfcPendingRead::done);
}

namespace {

// Title, grey centred text, then the part that follows the read.
class ScanSheet : public QWidget {
public:
    ScanSheet(const QString& title, const QString& text)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 0, 24, 20);
        layout->setSpacing(10);
        layout->addWidget(BottomSheet::dragHandle(this));
        layout->addWidget(
            plainLabel(title, QStringLiteral("font-size: 18px; font-weight: bold;"), this), 0, Qt::AlignCenter);
        auto* grey = plainLabel(text, QStringLiteral("color: %1;").arg(theme::css(theme::kTextMuted)), this);
        grey->setAlignment(Qt::AlignCenter);
        grey->setWordWrap(true);
        layout->addWidget(grey);
        m_slot = new QVBoxLayout;
        layout->addLayout(m_slot);
        showPart(new NfcAnimation(this));
    }

    // Replaces what stands under the texts.
    void showPart(QWidget* part)
    {
        // Deletes the previous part (the animation at first, buttons later), so the slot holds
        // only one widget at a time.
        while (QLayoutItem* item = m_slot->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_slot->addWidget(part, 0, Qt::AlignCenter);
        part->show();
    }

    QPushButton* button(const QString& text, const QString& name, const QVariant& result)
    {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setCursor(Qt::PointingHandCursor);
        // Each button closes the sheet with its own result. An empty QVariant means closing
        // without a value, which scannerCarteNfc tests with isValid().
        connect(button, &QPushButton::clicked, this, [this, result] { BottomSheet::closeFrom(this, result); });
        return button;
    }

private:
    QVBoxLayout* m_slot;
};

BottomSheet::Options scanSheetOptions()
{
    BottomSheet::Options options;
    options.maxWidth = 760;
    options.maxHeightRatio = 0.92;
    return options;
}

// Shows the sheet while its read runs; once it has closed (or could not be shown), ends the
// card operation and waits for the read. A failure to show goes on to the caller afterwards.
QCoro::Task<QVariant> presentDuringRead(QWidget* sheet, NfcPendingRead& read)
{
    QPointer<QWidget> guard(sheet);
    QVariant result;
    std::exception_ptr failure;
    try {
        result = co_await BottomSheet::present(sheet, scanSheetOptions());
    } catch (...) {
        failure = std::current_exception();
        // The sheet could not be shown, so it is deleted here. The guard makes this a no-op if it
        // is already gone.
        delete guard.data();
    }
    // Ending the session first makes a read still waiting for a card return, so the wait below can
    // finish.
    co_await NfcManager::instance().cancelActiveSession();
    co_await read.wait();
    // A failure to present is rethrown only after the read has ended.
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

} // namespace

QCoro::Task<> sportCheckInWithNfc()
{
    NfcPendingRead read(NfcManager::instance().readCard(NfcReadMode::accessCheck, true));
    auto* sheet = new ScanSheet(
        QStringLiteral("Contrôle d'accès"), QStringLiteral("Approchez la carte du membre sur le lecteur."));
    sheet->setObjectName(QStringLiteral("controleAccesSheet"));
    // The sheet is the connection's context, so the slot is dropped if the sheet is deleted before
    // the read ends.
    QObject::connect(&read, &NfcPendingRead::done, sheet,
        [sheet] { sheet->showPart(sheet->button(QStringLiteral("Fermer"), QStringLiteral("fermerButton"), {})); });
    co_await presentDuringRead(sheet, read);
}

QCoro::Task<std::optional<QString>> scannerCarteNfc()
{
    // Wraps the UID-only read in an NfcCardResult so it fits NfcPendingRead. No UID becomes no
    // result.
    NfcPendingRead read([]() -> QCoro::Task<std::optional<NfcCardResult>> {
        const std::optional<QString> uid = co_await lireUidCarteNfc();
        if (!uid)
            co_return std::nullopt;
        co_return NfcCardResult { *uid, std::nullopt, std::nullopt };
    }());
    auto* sheet = new ScanSheet(QStringLiteral("Nouvelle carte NFC"),
        QStringLiteral("Approchez la nouvelle carte sur le lecteur, puis validez."));
    sheet->setObjectName(QStringLiteral("nouvelleCarteSheet"));
    // Capturing read by reference holds because presentDuringRead waits for the read before this
    // frame ends.
    QObject::connect(&read, &NfcPendingRead::done, sheet, [sheet, &read] {
        if (!read.result()) {
            sheet->showPart(sheet->button(QStringLiteral("Fermer"), QStringLiteral("fermerButton"), {}));
            return;
        }
        const QString uid = read.result()->uid;
        auto* part = new QWidget(sheet);
        auto* column = new QVBoxLayout(part);
        column->addWidget(
            plainLabel(QStringLiteral("Carte : ") + MembreCarteService::afficherUid(uid),
                QStringLiteral("color: %1; font-weight: bold; font-size: 16px;").arg(theme::css(theme::kSuccess)),
                part),
            0, Qt::AlignCenter);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(sheet->button(QStringLiteral("Annuler"), QStringLiteral("annulerButton"), {}));
        // Only Valider carries the UID. Annuler and Fermer close with an invalid QVariant, which
        // becomes none below.
        buttons->addWidget(sheet->button(QStringLiteral("Valider"), QStringLiteral("validerButton"), uid));
        column->addLayout(buttons);
        part->setMinimumWidth(400);
        sheet->showPart(part);
    });
    const QVariant result = co_await presentDuringRead(sheet, read);
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}

QCoro::Task<std::optional<QString>> lireUidCarteNfc()
{
    const std::optional<NfcCardResult> result = co_await NfcManager::instance().readCard(NfcReadMode::uidOnly, true);
    // An empty UID is treated the same as no card.
    if (!result || result->uid.isEmpty())
        co_return std::nullopt;
    co_return result->uid;
}

QCoro::Task<bool> inscrireMembreSurCarte(
    QDateTime fin, QString nom, QString prenom, std::optional<QString> telephone, QString uid)
{
    try {
        // Any exception from the write becomes false, so callers only test the returned bool.
        co_return co_await NfcManager::instance().writeMemberOnCard(fin, nom, prenom, telephone, uid);
    } catch (...) {
        co_return false;
    }
}
