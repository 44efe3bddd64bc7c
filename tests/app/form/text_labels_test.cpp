// The one-line labels that never widen their column: the elided label and its tooltip, and the
// label whose font shrinks until its text fits.
#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

#include "support/widget_fit.h"
#include "widgets/text_labels.h"

namespace {

const QString kMontant = QStringLiteral("113 680 000 GNF");

template<class Label> std::unique_ptr<Label> shown(const QString& text, int width, const QString& style)
{
    auto label = std::make_unique<Label>(text);
    label->setStyleSheet(style);
    label->resize(width, 30);
    label->show();
    QCoreApplication::processEvents();
    return label;
}

TEST(ElidedLabel, CarriesItsWholeTextAsTooltipOnlyWhileCut)
{
    const struct {
        int width;
        const char* ownTooltip;
        bool elided;
        QString tooltip;
    } cases[] = {
        { 400, "", false, QString() },
        { 60, "", true, kMontant },
        // A tooltip given by the screen stays what the label shows.
        { 60, "Montant total", true, QStringLiteral("Montant total") },
        { 400, "Montant total", false, QStringLiteral("Montant total") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.ownTooltip);
        auto label = shown<ElidedLabel>(kMontant, c.width, QStringLiteral("font-size: 16px; font-weight: bold;"));
        label->setToolTip(QString::fromUtf8(c.ownTooltip));
        EXPECT_EQ(label->elided(), c.elided);
        EXPECT_EQ(testsupport::toolTipOf(label.get()), c.tooltip);
        EXPECT_EQ(label->fullText(), kMontant);
    }
}

TEST(ElidedLabel, FollowsANewTextAndANewWidth)
{
    auto label = shown<ElidedLabel>(QStringLiteral("Court"), 120, QStringLiteral("font-size: 13px;"));
    EXPECT_FALSE(label->elided());
    label->setText(kMontant + QStringLiteral(" et bien davantage encore"));
    EXPECT_TRUE(label->elided());
    EXPECT_EQ(testsupport::toolTipOf(label.get()), label->text());
    label->resize(600, 30);
    QCoreApplication::processEvents();
    EXPECT_FALSE(label->elided());
    EXPECT_EQ(testsupport::toolTipOf(label.get()), QString());
    // However narrow, the label asks its layout for no width of its own.
    EXPECT_EQ(label->minimumSizeHint().width(), 0);
}

TEST(FittingLabel, DrawsTheWholeTextInTheLargestSizeThatFits)
{
    const QString style = QStringLiteral("font-size: 18px; font-weight: bold;");
    const int nominalHeight = shown<FittingLabel>(kMontant, 400, style)->sizeHint().height();
    for (const int width : { 400, 150, 100, 76, 64 }) {
        SCOPED_TRACE(width);
        auto label = shown<FittingLabel>(kMontant, width, style);
        const QFont fitted = label->fittedFont();
        const int room = label->contentsRect().width();
        EXPECT_LE(fitted.pixelSize(), 18);
        EXPECT_LE(QFontMetrics(fitted).horizontalAdvance(kMontant), room);
        if (fitted.pixelSize() < 18) {
            QFont larger = fitted;
            larger.setPixelSize(fitted.pixelSize() + 1);
            EXPECT_GT(QFontMetrics(larger).horizontalAdvance(kMontant), room);
        }
        EXPECT_TRUE(fitted.bold());
        // A row of cards keeps its height whatever the size drawn.
        EXPECT_EQ(label->sizeHint().height(), nominalHeight);
        EXPECT_EQ(label->minimumSizeHint().width(), 0);
    }
    EXPECT_EQ(shown<FittingLabel>(kMontant, 400, style)->fittedFont().pixelSize(), 18);
}

} // namespace
