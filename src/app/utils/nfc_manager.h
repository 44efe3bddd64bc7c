#pragma once

#include <qcoro/qcorotask.h>

// The card-reader service, one for the process. Started by the root with continuous access
// and disposed with it.
class NfcManager {
public:
    static NfcManager& instance();

    QCoro::Task<> start(bool continuousAccess = true);
    QCoro::Task<> dispose();

    bool started() const { return m_started; }

private:
    NfcManager() = default;
    bool m_started = false;
};
