/*
 * Builds a window with a bold title, the failure reason in a read-only, selectable text area, and
 * a "Fermer" button; closing a top-level instance ends the event loop with kExitCode.
 */
#include "startup_failure_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

StartupFailureWindow::StartupFailureWindow(const QString& reason, QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Korvana"));
    setObjectName(QStringLiteral("StartupFailure"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Korvana n'a pas pu démarrer."), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    title->setFont(bold);
    // The reason often names a file: all of it is shown, wrapped anywhere in the window's width
    // (paths have no spaces), and can be selected to be copied.
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("startupFailureReason"));
    text->setPlainText(reason);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setFrameShape(QFrame::NoFrame);
    // The text area takes the window's colour as its base, so it reads as part of the message
    // rather than as an input field.
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    text->setPalette(palette);
    auto* close = new QPushButton(QStringLiteral("Fermer"), this);
    // The button closes this widget when it is top-level, and otherwise the window that holds it,
    // so it works both alone and embedded.
    connect(close, &QPushButton::clicked, this, [this] {
        if (isWindow())
            this->close();
        else
            window()->close();
    });
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(text, 1);
    layout->addSpacing(20);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    resize(640, 320);
}

// The close is always accepted. Only a top-level instance leaves the event loop here, with the
// fixed exit code.
void StartupFailureWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (isWindow())
        QCoreApplication::exit(kExitCode);
}
