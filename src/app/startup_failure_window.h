#pragma once

#include <QWidget>

// Shown when start-up cannot go on: the reason in French. Closing it, or the main window
// that holds it, ends the process with a non-zero exit code.
class StartupFailureWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExitCode = 3;

    explicit StartupFailureWindow(const QString& reason, QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};
