#pragma once

#include "pcsc/pcsc_types.h"

// Breaks a pending PC/SC status wait on the context, in whichever worker it runs: the wait then
// ends with the aborted status. Never fails and never blocks behind the wait.
void pcscCancel(pcsc::ContextHandle context) noexcept;
