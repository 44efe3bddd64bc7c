// TEMPORARY until the card writer lands.
#include "utils/nfc_manager.h"
QCoro::Task<bool> NfcManager::writeMemberOnCard(QDateTime, QString, QString, std::optional<QString>, QString)
{
    co_return false;
}
