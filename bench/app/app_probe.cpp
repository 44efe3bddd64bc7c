// Preloaded into the real korvana binary by app_launch_bench (LD_PRELOAD). It marks when the
// application object exists and, on the event loop's first turn (the host has loaded libApp.so
// by then, as it always does), loads the desk session library that lies beside it and starts it.
// Nothing of the App changes: no argument, no setting, the same start-up order.
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <dlfcn.h>

#include "probe_marks.h"

namespace {

void loadSession()
{
    Dl_info self {};
    dladdr(reinterpret_cast<void*>(&loadSession), &self);
    const QByteArray library = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath().toLocal8Bit()
        + "/libkorvana_desk_session.so";
    void* session = dlopen(library.constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!session) {
        probe::mark("probe-error", QByteArray(dlerror()).replace(' ', '_'));
        return;
    }
    auto start = reinterpret_cast<void (*)()>(dlsym(session, "korvana_desk_session_start"));
    if (!start) {
        probe::mark("probe-error", "no_session_entry");
        return;
    }
    start();
}

void startProbe()
{
    probe::mark("application");
    QTimer::singleShot(0, QCoreApplication::instance(), &loadSession);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
