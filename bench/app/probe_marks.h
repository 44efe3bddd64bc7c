#pragma once

// Time and memory marks of the launch bench, shared by the bench and the code it preloads into
// the App. A mark is one line "name monotonic_ns VmHWM_kB VmRSS_kB detail" appended to the file
// named by $KORVANA_PROBE_OUT; CLOCK_MONOTONIC is the same clock in every process of the machine,
// so the bench subtracts its own stamp taken before it started the App.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <ctime>

namespace probe {

inline qint64 monotonicNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Memory {
    qint64 peakKb = 0; // VmHWM: the highest resident set so far
    qint64 residentKb = 0; // VmRSS
};

// From /proc/<pid>/status ("/proc/self/status" for this process).
inline Memory memoryOf(const QByteArray& statusFile)
{
    Memory memory;
    QFile file(QString::fromLatin1(statusFile));
    if (!file.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "VmHWM:")
            memory.peakKb = parts[1].toLongLong();
        else if (parts[0] == "VmRSS:")
            memory.residentKb = parts[1].toLongLong();
    }
    return memory;
}

inline QByteArray outputFile()
{
    return qgetenv("KORVANA_PROBE_OUT");
}

inline void mark(const QByteArray& name, const QByteArray& detail = {})
{
    const qint64 at = monotonicNs();
    const Memory memory = memoryOf("/proc/self/status");
    QFile file(QString::fromLocal8Bit(outputFile()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(name + ' ' + QByteArray::number(at) + ' ' + QByteArray::number(memory.peakKb) + ' '
        + QByteArray::number(memory.residentKb) + ' ' + detail + '\n');
}

} // namespace probe
