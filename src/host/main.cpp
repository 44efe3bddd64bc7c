/*
 * Host entry point: builds the Qt application and main window, runs the App against the window's
 * service registry, and exits with code 2 and the reason on stderr when loading fails.
 */
#include <QApplication>
#include <QTextStream>

#include "app_delegate.h"
#include "app_loader.h"
#include "main_window.h"
#include "view_controller.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvana"));
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    MainWindow window;
    window.awakeFromNib();

    const QString failure = loadAndRunApp(QCoreApplication::applicationDirPath(), window.viewController()->registry());
    if (!failure.isEmpty()) {
        QTextStream(stderr) << failure << Qt::endl;
        return 2;
    }
    return app.exec();
}
