// The theme's colours: the contrast helper, and every pair of the theme read at the ratios a
// text (4.5:1) and an icon (3:1) need.
#include <gtest/gtest.h>

#include "theme.h"

namespace {

TEST(Theme, ContrastRatioFollowsWcag)
{
    const struct {
        QColor foreground;
        QColor background;
        double ratio;
    } cases[] = {
        { Qt::black, Qt::white, 21.0 }, { Qt::white, Qt::black, 21.0 }, // the order does not matter
        { QColor(0x77, 0x77, 0x77), Qt::white, 4.48 }, // the grey that just fails
        { QColor(0x76, 0x76, 0x76), Qt::white, 4.54 }, // the one that just passes
        { QColor(0xF4, 0x43, 0x36), Qt::white, 3.68 }, { QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56), 1.0 },
        { QColor(0, 0, 0, 0), Qt::white, 1.0 }, // a see-through text is the background
        { QColor(0, 0, 0, 128), Qt::white, 4.0 }, // half black over white is #7f7f7f
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.foreground.name(QColor::HexArgb).toStdString() + " on " + c.background.name().toStdString());
        EXPECT_NEAR(theme::contrastRatio(c.foreground, c.background), c.ratio, 0.02);
    }
}

TEST(Theme, EveryPairReadsAsTextOrAsAnIcon)
{
    const QList<theme::ContrastPair> pairs = theme::contrastPairs();
    ASSERT_GE(pairs.size(), 50);
    for (const theme::ContrastPair& pair : pairs) {
        const double wanted = pair.use == theme::ContrastUse::text ? theme::kTextContrast : theme::kIconContrast;
        EXPECT_GE(theme::contrastRatio(pair.foreground, pair.background), wanted)
            << pair.what.toStdString() << ": " << pair.foreground.name().toStdString() << " on "
            << pair.background.name().toStdString();
    }
}

} // namespace
