/*
 * Asks the operator questions on standard error and reads the answers from standard input, so
 * prompts never mix with standard output.
 */
#include "prompts.h"

#include <optional>

#include "password_input.h"

namespace admin {

QString readAnswer(const QString& prompt)
{
    std::cerr << prompt.toStdString() << std::flush;
    if (std::optional<QString> line = readLineFrom(std::cin))
        return *line;
    // Ends the prompt's line before the end-of-input refusal is printed.
    std::cerr << std::endl;
    throw AdminError(Exit::noInput, QStringLiteral("Fin de l'entrée : rien n'a été créé."));
}

void showRefusal(const AdminError& refusal)
{
    std::cerr << refusal.message().toStdString() << std::endl;
}

} // namespace admin
