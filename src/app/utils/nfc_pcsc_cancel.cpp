#include "utils/nfc_pcsc_cancel.h"

#include "pcsc/pcsc_platform.h"

void pcscCancel(pcsc::ContextHandle context) noexcept
{
    try {
        pcsc::PcscPlatform::instance()->cancel(context);
    } catch (...) {
        // A cancel that cannot be delivered has nothing left to break.
    }
}
