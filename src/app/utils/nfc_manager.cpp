#include "utils/nfc_manager.h"

NfcManager& NfcManager::instance()
{
    static NfcManager manager;
    return manager;
}

QCoro::Task<> NfcManager::start(bool continuousAccess)
{
    (void)continuousAccess;
    m_started = true;
    co_return;
}

QCoro::Task<> NfcManager::dispose()
{
    m_started = false;
    co_return;
}
