#include "startup_failure_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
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
    auto* text = new QLabel(reason, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("startupFailureReason"));
    auto* close = new QPushButton(QStringLiteral("Fermer"), this);
    connect(close, &QPushButton::clicked, this, [this] {
        if (isWindow())
            this->close();
        else
            window()->close();
    });
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->addStretch();
    resize(520, 200);
}

void StartupFailureWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (isWindow())
        QCoreApplication::exit(kExitCode);
}
