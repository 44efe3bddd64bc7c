/*
 * Runs a pcscd owned by the test and points this process's PC/SC client at its socket. A
 * function-local static BenchDirectory is created on first use. It makes a per-process temporary
 * tree with run and conf directories and sets PCSCLITE_CSOCK_NAME, so it must exist before the
 * first PC/SC call. The constructor touches it for that reason and also reserves a pair of
 * adjacent free TCP ports for vpcd. start() writes the reader configuration, then tries isolation
 * modes through launch(), which spawns pcscd under unshare or directly and polls it with
 * SCardEstablishContext until it answers; the mode that worked is remembered for later starts in
 * the process.
 */
#include "support/pcsc/pcscd_bench.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <PCSC/winscard.h>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// The temporary tree is keyed by the process id, so test processes running side by side get
// distinct paths; it is removed recursively when the static is destroyed at exit.
struct BenchDirectory {
    QString base;
    BenchDirectory() : base(QDir::tempPath() + QStringLiteral("/korvana-pcscd-") + QString::number(::getpid()))
    {
        QDir().mkpath(base + QStringLiteral("/run"));
        QDir().mkpath(base + QStringLiteral("/conf"));
        // pcsc-lite reads this once, at the process's first PC/SC call.
        qputenv("PCSCLITE_CSOCK_NAME", (base + QStringLiteral("/run/pcscd/pcscd.comm")).toLocal8Bit());
    }
    ~BenchDirectory() { QDir(base).removeRecursively(); }

    QString run() const { return base + QStringLiteral("/run"); }
    QString conf() const { return base + QStringLiteral("/conf"); }
    QString log() const { return base + QStringLiteral("/pcscd.log"); }
};

// Built lazily once per process; every path getter and socketPath() go through it, so the
// environment variable is set before any of those paths is used.
BenchDirectory& directory()
{
    static BenchDirectory dir;
    return dir;
}

// Probes a port by binding a fresh socket to it on all interfaces and closing it at once. It
// returns true only when bind succeeds, and false also when no socket could be made; the port may
// be taken by someone else right after.
bool portFree(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// Two consecutive free ports: vpcd opens one per slot.
quint16 freePortPair()
{
    // Each attempt lets the kernel pick an ephemeral port (port 0), reads it back with
    // getsockname, releases it, then checks that it and the next port both bind. For example, if
    // the kernel gives 41000, then 41000 and 41001 are probed. After 200 failed attempts it
    // returns 0, which start() reports as an error.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        quint16 port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        // port < 65535 keeps port + 1 inside quint16.
        if (port != 0 && port < 65535 && portFree(port) && portFree(port + 1))
            return port;
    }
    return 0;
}

} // namespace

PcscdBench::PcscdBench() : PcscdBench(Options {}) { }

// The pair is chosen once per bench and kept across restarts, so port(slot) stays the same while
// the bench lives.
PcscdBench::PcscdBench(Options options) : m_options(std::move(options))
{
    directory();
    m_port = freePortPair();
}

PcscdBench::~PcscdBench()
{
    stop();
}

QString PcscdBench::socketPath()
{
    return directory().run() + QStringLiteral("/pcscd/pcscd.comm");
}

QByteArray PcscdBench::readerName(int slot) const
{
    // With the default name, slot 1 gives "Virtual PCD 00 01", the name waitForCardState looks up.
    return m_options.friendlyName + " 00 0" + QByteArray::number(slot);
}

void PcscdBench::writeConfiguration()
{
    const QString path = directory().conf() + QStringLiteral("/vpcd");
    // Removed first so that a bench without vpcd keeps no reader file from an earlier bench in the
    // same process; pcscd then starts with no reader.
    QFile::remove(path);
    if (!m_options.withVpcd)
        return;
    // The form of Debian's /etc/reader.conf.d/vpcd, with our own port.
    const QByteArray port = "0x" + QByteArray::number(m_port, 16).toUpper();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write("FRIENDLYNAME \"" + m_options.friendlyName + "\"\n");
    file.write("DEVICENAME   /dev/null:" + port + "\n");
    file.write("LIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n");
    file.write("CHANNELID    " + port + "\n");
}

bool PcscdBench::launch(Isolation isolation, const QString& pcscd)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    QString program;
    QStringList arguments;
    // sharedRun starts pcscd directly; its socket is the real one, which start() has linked to
    // socketPath().
    if (isolation == Isolation::sharedRun) {
        program = pcscd;
        arguments << QStringLiteral("--foreground") << QStringLiteral("--config") << directory().conf();
    } else {
        if (unshare.isEmpty())
            return false;
        program = unshare;
        if (isolation == Isolation::userNamespace)
            arguments << QStringLiteral("--map-root-user");
        // The shell runs in a private mount namespace with private propagation, so the bind of our
        // run directory over /run is seen only by pcscd. $0, $1 and $2 are the three trailing
        // arguments (run directory, pcscd path, conf directory), and quoting keeps paths with
        // spaces intact. exec makes pcscd replace the shell, so terminate() and kill() reach pcscd
        // itself.
        arguments << QStringLiteral("--mount") << QStringLiteral("--propagation") << QStringLiteral("private")
                  << QStringLiteral("/bin/sh") << QStringLiteral("-c")
                  << QStringLiteral("mount --bind \"$0\" /run && exec \"$1\" --foreground --config \"$2\"")
                  << directory().run() << pcscd << directory().conf();
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Every attempt appends to one log, whose tail start() quotes when all modes fail.
    m_process->setStandardOutputFile(directory().log(), QIODevice::Append);
    m_process->start(program, arguments);
    // A child that never starts is just dropped. One that starts but does not answer within 10 s
    // is stopped, so the next mode begins with no child running.
    if (!m_process->waitForStarted(5000)) {
        m_process.reset();
        return false;
    }
    if (!waitUntilAnswering(10s)) {
        stop();
        return false;
    }
    return true;
}

bool PcscdBench::start()
{
    if (isRunning())
        return true;
    m_error.clear();
    if (m_port == 0) {
        m_error = QStringLiteral("no free port pair for vpcd");
        return false;
    }
    writeConfiguration();
    const QString pcscd = QStandardPaths::findExecutable(
        QStringLiteral("pcscd"), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") });
    if (pcscd.isEmpty()) {
        m_error = QStringLiteral("pcscd is not installed");
        return false;
    }

    // Shared by every bench in the process: once a mode has answered, later starts try only that
    // mode. Root tries a mount namespace, then a user namespace, then the shared /run; other users
    // try only the user namespace.
    static std::optional<Isolation> working;
    const QList<Isolation> order = working ? QList<Isolation> { *working }
        : ::geteuid() == 0
        ? QList<Isolation> { Isolation::mountNamespace, Isolation::userNamespace, Isolation::sharedRun }
        : QList<Isolation> { Isolation::userNamespace };
    for (Isolation isolation : order) {
        const QString socketDir = directory().run() + QStringLiteral("/pcscd");
        // Removes any socket a previous pcscd left in our run directory.
        QDir(socketDir).removeRecursively();
        if (isolation == Isolation::sharedRun) {
            // No namespace to be had (a container without CAP_SYS_ADMIN): use the real
            // /run/pcscd, but only when no other pcscd owns it.
            if (systemPcscdAnswers())
                continue;
            // No pcscd answers here, so leftover socket and pid files are stale; removing them
            // lets the new pcscd create its own.
            QFile::remove(QStringLiteral("/run/pcscd/pcscd.comm"));
            QFile::remove(QStringLiteral("/run/pcscd/pcscd.pid"));
            QDir().mkpath(socketDir);
            // The symlink puts the real socket at socketPath(), where PCSCLITE_CSOCK_NAME points.
            QFile::link(QStringLiteral("/run/pcscd/pcscd.comm"), socketPath());
        }
        if (launch(isolation, pcscd)) {
            working = isolation;
            return true;
        }
    }
    QFile log(directory().log());
    log.open(QIODevice::ReadOnly);
    // Only the last 2000 bytes of the log are quoted.
    m_error = QStringLiteral("pcscd did not answer on a private socket; its output: ")
        + QString::fromLocal8Bit(log.readAll().right(2000));
    return false;
}

bool PcscdBench::systemPcscdAnswers()
{
    // Answers true only when a connect succeeds, meaning something listens there. A missing socket
    // or a refused connection counts as free.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/run/pcscd/pcscd.comm", sizeof address.sun_path - 1);
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

bool PcscdBench::waitUntilAnswering(std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Polls every 20 ms through the socket named by PCSCLITE_CSOCK_NAME. A child that has exited
    // ends the wait at once instead of running out the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_process->state() == QProcess::NotRunning)
            return false;
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
            SCardReleaseContext(context);
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

void PcscdBench::stop()
{
    if (!m_process)
        return;
    // Sends SIGTERM and waits up to 5 s, then sends SIGKILL and waits another 5 s; the child is
    // released either way, so isRunning() turns false.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

void PcscdBench::kill()
{
    if (!m_process)
        return;
    // No SIGTERM first, so pcscd gets no chance to clean up its socket.
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

bool PcscdBench::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool PcscdBench::waitForCardState(bool present, int slot, std::chrono::milliseconds within)
{
    SCARDCONTEXT context = 0;
    // A context of its own, separate from any the test holds.
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    const QByteArray name = readerName(slot);
    const auto deadline = std::chrono::steady_clock::now() + within;
    bool reached = false;
    for (;;) {
        SCARD_READERSTATE state;
        std::memset(&state, 0, sizeof state);
        state.szReader = name.constData();
        // With SCARD_STATE_UNAWARE and a zero timeout, the call reports the reader's current state
        // instead of waiting for a change. A failure, such as the reader not being known yet,
        // leaves reached false, and polling goes on every 50 ms until the deadline.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS)
            reached = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
        if (reached || std::chrono::steady_clock::now() >= deadline)
            break;
        QThread::msleep(50);
    }
    SCardReleaseContext(context);
    return reached;
}

} // namespace testsupport
