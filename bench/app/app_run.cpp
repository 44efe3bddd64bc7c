/*
 * Starts the korvana binary found beside the bench as a child process, with the probe library
 * preloaded and the XDG directories pointed into the prepared root, then reads back what the probe
 * writes. The marks file is parsed afresh on every call to marks(), so waitFor, msTo and problems
 * each see it as it stands at that moment. The clock starts just before the process does, and msTo
 * measures each mark from it. A session run stays open until release() creates the ".close" file;
 * waitForExit then collects the exit code, and the destructor kills a process that is still
 * running.
 */
#include "app_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <unistd.h>

namespace launchbench {

namespace {

// The desk's screen: 1600 by 900, the size the other screen benchmarks use.
QString offscreenPlatform(const QString& root)
{
    const QString config = root + QStringLiteral("/offscreen.json");
    QFile file(config);
    // The file is rewritten on every run, so the screen is always the one written here.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(R"({"screens":[{"name":"desk","x":0,"y":0,"width":1600,"height":900,"logicalDpi":96}]})");
    return QStringLiteral("offscreen:configfile=") + config;
}

} // namespace

AppRun::AppRun(const QString& root, const QByteArray& mode, const QString& phone, const QString& password) :
    m_root(root), m_mode(QString::fromLatin1(mode)), m_marksFile(root + QStringLiteral("/marks-") + m_mode)
{
    // A marks or close file left by an earlier run of the same mode would let waitFor find old
    // marks, or let a session run close at once.
    for (const QString& stale : { m_marksFile, m_marksFile + QStringLiteral(".close") })
        QFile::remove(stale);
    const QString bin = QCoreApplication::applicationDirPath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), bin + QStringLiteral("/libkorvana_probe.so"));
    env.insert(QStringLiteral("KORVANA_PROBE_OUT"), m_marksFile);
    env.insert(QStringLiteral("KORVANA_PROBE_MODE"), m_mode);
    if (!phone.isEmpty()) {
        env.insert(QStringLiteral("KORVANA_PROBE_PHONE"), phone);
        env.insert(QStringLiteral("KORVANA_PROBE_PASSWORD"), password);
    }
    // The data directory is <root>/share/korvana; nothing of the user's own session is read.
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    // Only an unset or plain "offscreen" platform is replaced; any other platform set in the
    // bench's environment is passed on unchanged.
    const QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platform.isEmpty() || platform == QLatin1String("offscreen"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), offscreenPlatform(root));
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(logFile());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Taken before start(), so the probe's earliest mark already includes the time to fork and
    // load the binary.
    m_startNs = probe::monotonicNs();
    m_process.start(bin + QStringLiteral("/korvana"), {});
}

AppRun::~AppRun()
{
    // waitForFinished(-1) has no timeout, so the destructor returns only once the killed process
    // is gone.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(-1);
    }
}

bool AppRun::waitFor(const QByteArray& name)
{
    while (true) {
        for (const Mark& mark : marks()) {
            if (mark.name == name)
                return true;
            if (mark.name == "failed")
                return false;
        }
        // The 20 ms wait doubles as the polling pause. Once the process has ended the loop gives
        // up, even if the mark was being written at that moment.
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(20))
            return false;
    }
}

probe::Memory AppRun::memory() const
{
    return probe::memoryOf("/proc/" + QByteArray::number(m_process.processId()) + "/status");
}

void AppRun::release()
{
    // The empty file is the whole signal; the session side only checks that it exists.
    QFile file(m_marksFile + QStringLiteral(".close"));
    file.open(QIODevice::WriteOnly);
}

int AppRun::waitForExit()
{
    m_process.waitForFinished(-1);
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QList<Mark> AppRun::marks() const
{
    QList<Mark> marks;
    QFile file(m_marksFile);
    if (!file.open(QIODevice::ReadOnly))
        return marks;
    // Each line is "name atNs memory memory detail", separated by spaces. Lines with fewer than
    // five fields, such as the trailing empty line or one still being written, are skipped, and
    // extra fields are ignored.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 5)
            continue;
        marks.append({ parts[0], parts[1].toLongLong(), { parts[2].toLongLong(), parts[3].toLongLong() }, parts[4] });
    }
    return marks;
}

std::optional<double> AppRun::msTo(const QByteArray& name) const
{
    for (const Mark& mark : marks()) {
        if (mark.name == name)
            return double(mark.atNs - m_startNs) / 1e6;
    }
    return std::nullopt;
}

QString AppRun::problems() const
{
    QStringList lines;
    for (const Mark& mark : marks()) {
        if (mark.name == "probe-error" || mark.name == "failed" || mark.detail.startsWith("error"))
            lines.append(QString::fromLatin1(mark.name + ' ' + mark.detail));
    }
    QFile log(logFile());
    if (log.open(QIODevice::ReadOnly))
        lines.append(QString::fromUtf8(log.readAll().right(2000)));
    return lines.join(u'\n');
}

QString AppRun::logFile() const
{
    return m_root + QStringLiteral("/app-") + m_mode + QStringLiteral(".log");
}

bool dropFileCache()
{
    // sync() writes dirty pages out first, so the drop can free them too.
    sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    // Writing "3" drops the page cache along with dentries and inodes. This is false unless the
    // file opens for writing, which needs root, and both bytes are written.
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

} // namespace launchbench
