/*
 * Checks the admin tool's first-run command, whose exit code decides whether startup goes on. Most
 * tests drive it through TerminalProcess, which waits for text on the screen and types answers.
 * Each test has its own AdminProcess home, and the tool's status command is used afterwards to see
 * whether a club was made.
 */
#include <gtest/gtest.h>
#include <optional>

#include "admin_process.h"
#include "platform/docdb/docdb.h"
#include "terminal_process.h"

namespace {

using toolstest::Outcome;
using toolstest::TerminalProcess;

const QString kPhonePrompt = QStringLiteral("Numéro de téléphone de l'administrateur");
const QString kPasswordPrompt = QStringLiteral("Mot de passe de l'administrateur");

// The decision scripts/run leaves to korvana-admin: its exit code says whether Korvana starts.
class FirstRunTest : public ::testing::Test {
protected:
    // The terminal process gets the same environment as m_tool's runs, so the data directory and
    // database file it uses are m_tool's.
    std::unique_ptr<TerminalProcess> onTerminal()
    {
        return std::make_unique<TerminalProcess>(
            QStringLiteral(KORVANA_ADMIN_PATH), QStringList { "first-run" }, m_tool.environment());
    }

    toolstest::AdminProcess m_tool;
};

TEST_F(FirstRunTest, ARunningKorvanaIsReportedAndNothingIsAsked)
{
    // Holding the database open from the test is enough for first-run to report that it is
    // running.
    const std::shared_ptr<docdb::Firestore> korvana = m_tool.openDatabase();
    auto terminal = onTerminal();
    EXPECT_TRUE(terminal->waitFor(QStringLiteral("Korvana est déjà en cours d'exécution")))
        << terminal->screen().toStdString();
    // It exits 5 and never asks for a number.
    EXPECT_EQ(terminal->finish(), 5);
    EXPECT_FALSE(terminal->screen().contains(kPhonePrompt));
}

TEST_F(FirstRunTest, RefusedAnswersAreAskedAgainAndTheClubIsCreated)
{
    struct Step {
        QString shown;
        std::optional<QByteArray> typed; // none: only look
    };
    // Each step waits for its text and then types its answer, if it has one; steps with no answer
    // only wait for a refusal. Rejected here: the number "12", an empty name, "abc", and a
    // mismatched confirmation. Each is followed by the same question again.
    const Step steps[] = {
        { kPhonePrompt, "12" },
        { QStringLiteral("Numéro de téléphone refusé"), {} },
        // The refusal is followed by the same question, not by the passwords.
        { kPhonePrompt, "620000001" },
        { QStringLiteral("Prénom et nom de l'administrateur"), "" },
        { QStringLiteral("obligatoire"), {} },
        { QStringLiteral("Prénom et nom de l'administrateur"), "Aminata Sylla" },
        { QStringLiteral("Nom du club"), "Club Kaloum" },
        { kPasswordPrompt, "abc" },
        { QStringLiteral("au moins 6 caractères"), {} },
        { kPasswordPrompt, "Secret-42" },
        { QStringLiteral("Confirmez le mot de passe"), "Secret-43" },
        { QStringLiteral("ne correspondent pas"), {} },
        { kPasswordPrompt, "Secret-42" },
        { QStringLiteral("Confirmez le mot de passe"), "Secret-42" },
        { QStringLiteral("Club créé"), {} },
        { QStringLiteral("Charger le club de démonstration"), "n" },
    };
    auto terminal = onTerminal();
    // ASSERT ends the test at the first text that never shows up, with the whole screen printed.
    for (const Step& step : steps) {
        ASSERT_TRUE(terminal->waitFor(step.shown)) << step.shown.toStdString() << " never came:\n"
                                                   << terminal->screen().toStdString();
        if (step.typed)
            terminal->type(*step.typed);
    }
    EXPECT_EQ(terminal->finish(), 0) << terminal->screen().toStdString();

    const QString screen = terminal->screen();
    EXPECT_TRUE(screen.contains(QStringLiteral("numéro 620000001"))) << screen.toStdString();
    // "Secret-4" is a prefix of both passwords typed, so this one check covers Secret-42 and
    // Secret-43 never being echoed.
    for (const char* secret : { "abc", "Secret-4" })
        EXPECT_FALSE(screen.contains(QLatin1String(secret))) << "echoed: " << secret;
    // status exits 0 once a club exists; other tests get 1 when there is none.
    EXPECT_EQ(m_tool.run({ "status" }).exitCode, 0);
}

TEST_F(FirstRunTest, AnEndOfInputAtAQuestionCreatesNothingAndKeepsKorvanaClosed)
{
    auto terminal = onTerminal();
    ASSERT_TRUE(terminal->waitFor(kPhonePrompt));
    // End of input at the first question gives exit 4, and no club is made.
    terminal->type("\x04"); // Ctrl-D
    EXPECT_EQ(terminal->finish(), 4);
    EXPECT_EQ(m_tool.run({ "status" }).exitCode, 1);
}

TEST_F(FirstRunTest, WithoutATerminalItOnlySaysHowAndKorvanaStarts)
{
    // Without a terminal, first-run asks nothing: it prints how to set up from a terminal, exits 0
    // so startup goes on, and creates nothing, even though a number was on its input.
    const Outcome none = m_tool.run({ "first-run" }, "620000001\n");
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.err.contains(QStringLiteral("Depuis un terminal"))) << none.err.toStdString();
    EXPECT_EQ(m_tool.run({ "status" }).exitCode, 1);

    // The password is given twice on standard input, for the password and its confirmation.
    ASSERT_EQ(
        m_tool.run({ "init", "--phone", "620000001", "--name", "Aminata Sylla" }, "Secret-42\nSecret-42\n").exitCode,
        0);
    // Once a club exists, first-run has nothing to say and exits 0.
    const Outcome present = m_tool.run({ "first-run" });
    EXPECT_EQ(present.exitCode, 0);
    EXPECT_TRUE(present.err.isEmpty()) << present.err.toStdString();
}

} // namespace
