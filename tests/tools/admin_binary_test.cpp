#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// The tool as the run script starts it, on a data directory of its own.
class AdminBinaryTest : public ::testing::Test {
protected:
    Outcome run(const QStringList& args, const QByteArray& input, bool closeInput = true)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KORVANA_ADMIN_PATH), args);
        EXPECT_TRUE(process.waitForStarted());
        process.write(input);
        if (closeInput)
            process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(-1));
        return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()) };
    }

    QTemporaryDir m_home;
};

TEST_F(AdminBinaryTest, InitReadsThePasswordFromStandardInputAndRunsOnce)
{
    const QStringList init { "init", "--phone", "620000001", "--name", "Aminata Sylla" };
    EXPECT_EQ(run({ "status" }, {}).exitCode, 1);

    const Outcome noInput = run(init, {});
    EXPECT_EQ(noInput.exitCode, 4);
    EXPECT_TRUE(noInput.err.contains(QStringLiteral("Fin de l'entrée"))) << noInput.err.toStdString();
    EXPECT_EQ(run({ "status" }, {}).exitCode, 1);

    const Outcome mismatch = run(init, "Secret-42\nSecret-43\n");
    EXPECT_EQ(mismatch.exitCode, 2);
    EXPECT_TRUE(mismatch.err.contains(QStringLiteral("ne correspondent pas")));

    const Outcome created = run(init, "Secret-42\nSecret-42\n");
    EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
    EXPECT_FALSE(created.out.contains(QStringLiteral("Secret-42")));
    EXPECT_FALSE(created.err.contains(QStringLiteral("Secret-42")));
    EXPECT_EQ(run({ "status" }, {}).exitCode, 0);
    EXPECT_EQ(run(init, "Secret-42\nSecret-42\n").exitCode, 3);
}

TEST_F(AdminBinaryTest, PasswordsAndUnknownOptionsAreNotTakenFromTheCommandLine)
{
    const Outcome r = run({ "init", "--phone", "620000001", "--name", "A", "--password", "Secret-42" }, {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(run({ "init", "--phone", "620000001" }, {}).exitCode, 2);
    EXPECT_EQ(run({}, {}).exitCode, 2);
}

} // namespace
