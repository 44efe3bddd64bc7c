#pragma once

#include <QString>
#include <iostream>

#include "admin_error.h"

namespace admin {

// Reads one answer line from standard input after a prompt on standard error. Throws
// AdminError(noInput) at the end of input.
QString readAnswer(const QString& prompt);

// Shows a refusal to the operator (standard error).
void showRefusal(const AdminError& refusal);

// Runs ask until it answers: each refusal of the answer (AdminError(usage)) is shown and the
// question asked again. Any other failure, the end of input among them, ends it.
template<class Ask> auto askUntilAccepted(Ask ask) -> decltype(ask())
{
    for (;;) {
        try {
            return ask();
        } catch (const AdminError& e) {
            if (e.exit() != Exit::usage)
                throw;
            showRefusal(e);
        }
    }
}

} // namespace admin
