#pragma once

#include <QString>

// The user's data directory of the embedded deployment (created mode 0700 on first use).
// Empty when it cannot be created.
QString dataDirectory();
