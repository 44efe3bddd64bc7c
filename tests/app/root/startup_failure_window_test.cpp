#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "startup_failure_window.h"

namespace {

// The reasons seen at start-up name a file, often deep in the user's folders: all of it is
// readable in the window's width.
TEST(StartupFailureWindow, ShowsTheWholeReasonWrappedAndSelectable)
{
    const QString path = QStringLiteral("/home/accueil-club-de-sport/.local/share/Korvana/Korvana/")
        + QString(120, u'd') + QStringLiteral("/korvana.db");
    const QString reasons[] = {
        QStringLiteral("La base de données est endommagée : file is not a database (%1)").arg(path),
        QStringLiteral("Impossible d'ouvrir la base de données %1 : Permission non accordée").arg(path),
        QStringLiteral("Le fichier de préférences %1 est illisible.").arg(path),
    };
    for (const QString& reason : reasons) {
        StartupFailureWindow window(reason);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* text = window.findChild<QPlainTextEdit*>(QStringLiteral("startupFailureReason"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText(), reason);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Wrapped within the width (the path too), not cut and not scrolled sideways.
        EXPECT_LE(text->width(), window.width());
        EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
        EXPECT_GT(text->document()->lineCount(), 2) << reason.toStdString();
        EXPECT_EQ(text->verticalScrollBar()->maximum(), 0) << "the whole reason fits in the window";
    }
}

} // namespace
