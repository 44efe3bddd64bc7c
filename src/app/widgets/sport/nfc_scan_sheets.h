#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "utils/sport_nfc.h"

// A card read that runs on its own while a sheet is shown: the sheet follows it through done()
// and whoever closes the sheet waits for its end. Errors of the read count as no card.
class NfcPendingRead : public QObject {
    Q_OBJECT
public:
    explicit NfcPendingRead(QCoro::Task<std::optional<NfcCardResult>> read, QObject* parent = nullptr);
    bool finished() const { return m_state->finished; }
    const std::optional<NfcCardResult>& result() const { return m_state->result; }
    // Until the read has ended.
    QCoro::Task<> wait();

Q_SIGNALS:
    void done();

private:
    struct State {
        bool finished = false;
        std::optional<NfcCardResult> result;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The access-control sheet: checks the card laid while it is open as the access loop does
// (signal, notice, presence), then offers "Fermer".
QCoro::Task<> sportCheckInWithNfc();
// The new-card sheet: the identifier of the card read and validated, none otherwise.
QCoro::Task<std::optional<QString>> scannerCarteNfc();
// The identifier of the next card laid, without a sheet; none when the operation ended first.
QCoro::Task<std::optional<QString>> lireUidCarteNfc();
// Writes the member record of a sale onto the card, in a card operation of its own; false on
// any failure.
QCoro::Task<bool> inscrireMembreSurCarte(
    QDateTime fin, QString nom, QString prenom, std::optional<QString> telephone, QString uid);
