#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>
#include <memory>

namespace testsupport {

// A pcscd of the test's own. It runs in a private mount namespace where a directory of this
// process is bound over /run, so its socket never meets a system pcscd's; the process's PC/SC
// client is pointed at that socket through PCSCLITE_CSOCK_NAME (read once by pcsc-lite, so the
// path is fixed for the whole process). A private reader configuration gives vpcd two slots on
// ports of the bench's choosing, or no reader at all.
//
// Construct the bench before the process makes its first PC/SC call. Needs root or user
// namespaces for unshare; where both are refused (a container without CAP_SYS_ADMIN) it falls
// back to the real /run/pcscd, and only when no other pcscd answers there. Tests that use it
// share the ctest resource lock "pcscd".
class PcscdBench {
public:
    struct Options {
        bool withVpcd = true;
        QByteArray friendlyName = "Virtual PCD"; // the readers are "<name> 00 00" and "<name> 00 01"
    };

    PcscdBench();
    explicit PcscdBench(Options options);
    ~PcscdBench();
    PcscdBench(const PcscdBench&) = delete;
    PcscdBench& operator=(const PcscdBench&) = delete;

    // Starts pcscd and waits until it answers; false with errorText() set otherwise.
    bool start();
    void stop(); // SIGTERM
    void kill(); // SIGKILL, as a crash would
    bool isRunning() const;
    QString errorText() const { return m_error; }

    quint16 port(int slot = 0) const { return static_cast<quint16>(m_port + slot); }
    QByteArray readerName(int slot = 0) const;

    // Polls pcscd from the calling thread until the reader shows a card (or none).
    bool waitForCardState(bool present, int slot = 0, std::chrono::milliseconds within = std::chrono::seconds(10));

    // The private socket the process's PC/SC client talks to.
    static QString socketPath();

private:
    enum class Isolation {
        mountNamespace, // root: unshare -m, a private directory bound over /run
        userNamespace, // the same inside a user namespace
        sharedRun, // last resort where namespaces are refused: the real /run/pcscd, if free
    };
    bool launch(Isolation isolation, const QString& pcscd);
    static bool systemPcscdAnswers();
    void writeConfiguration();
    bool waitUntilAnswering(std::chrono::milliseconds within);

    Options m_options;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

} // namespace testsupport
