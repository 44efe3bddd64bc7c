#pragma once

// One run of the real korvana binary with the probe preloaded, on a prepared data directory.
#include <QList>
#include <QProcess>
#include <QString>
#include <optional>

#include "probe_marks.h"

namespace launchbench {

struct Mark {
    QByteArray name;
    qint64 atNs = 0;
    probe::Memory memory;
    QByteArray detail;
};

class AppRun {
public:
    // mode: "signin", "launch" or "session" (see desk_session.cpp). The clock starts just before
    // the process is started.
    AppRun(const QString& root, const QByteArray& mode, const QString& phone = {}, const QString& password = {});
    ~AppRun();

    // Polls the marks until one of that name (or "failed") is there or the process has ended.
    bool waitFor(const QByteArray& name);
    // VmHWM and VmRSS of the running process, read from outside.
    probe::Memory memory() const;
    // Tells a session run that its memory has been read: it closes its window.
    void release();
    // Until the process ends; its exit code, or -1 when it crashed.
    int waitForExit();

    QList<Mark> marks() const;
    // Milliseconds from the start to the first mark of that name.
    std::optional<double> msTo(const QByteArray& name) const;
    // The "probe-error" details and the App's output, for a failed run.
    QString problems() const;

private:
    QString logFile() const;

    QString m_root;
    QString m_mode;
    QString m_marksFile;
    QProcess m_process;
    qint64 m_startNs = 0;
};

// Drops the OS file cache (root only): the next start reads every file from the disk.
bool dropFileCache();

} // namespace launchbench
