/*
 * Gathers the App's look: the palette and style sheet applied at start, the period-picker tint
 * blended from the brand colour, and a WCAG contrast ratio. It also lists every foreground and
 * background pair the theme draws, tagged text or icon, so each pair can be checked against
 * kTextContrast or kIconContrast.
 */
#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>
#include <cmath>

#include "utils/hex_color.h"

namespace theme {

namespace {

// The relative luminance of an opaque colour (sRGB, WCAG 2).
double luminance(const QColor& color)
{
    // Each sRGB channel is linearised, dividing by 12.92 up to 0.04045 and applying the 2.4 power
    // curve above it, then weighted by the standard coefficients. Alpha is ignored, so callers
    // blend with over first.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

QColor over(const QColor& foreground, const QColor& background)
{
    // Per-channel alpha compositing. The result is opaque and the background's own alpha is
    // ignored: at alpha 0.12 over white, each channel becomes f × 0.12 + 0.88.
    const double a = foreground.alphaF();
    const auto mix = [a](double f, double b) { return f * a + b * (1 - a); };
    return QColor::fromRgbF(float(mix(foreground.redF(), background.redF())),
        float(mix(foreground.greenF(), background.greenF())), float(mix(foreground.blueF(), background.blueF())));
}

} // namespace

QColor screenBackground()
{
    return HexColor(QStringLiteral("#d3d3d1"));
}

QString css(QRgb color)
{
    // name() writes "#rrggbb", dropping any alpha.
    return QColor::fromRgba(color).name();
}

QColor rangeTint()
{
    QColor tint = QColor::fromRgba(kPrimary);
    tint.setAlphaF(0.12f);
    // Returned opaque, so it can serve both as a plain fill and as a background in the contrast
    // checks.
    return over(tint, QColor::fromRgba(kSurface));
}

double contrastRatio(const QColor& foreground, const QColor& background)
{
    // The background is laid over white first, so a translucent background still gets an opaque
    // base, and the foreground is laid over that. Black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21.
    const QColor base = over(background, Qt::white);
    const double a = luminance(over(foreground, base));
    const double b = luminance(base);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QList<ContrastPair> contrastPairs()
{
    const QList<QPair<QString, QColor>> textes {
        { QStringLiteral("text"), QColor::fromRgba(kText) },
        { QStringLiteral("muted text"), QColor::fromRgba(kTextMuted) },
        { QStringLiteral("red text"), QColor::fromRgba(kDanger) },
        { QStringLiteral("green text"), QColor::fromRgba(kSuccess) },
        { QStringLiteral("amber text"), QColor::fromRgba(kWarning) },
        { QStringLiteral("blue text"), QColor::fromRgba(kInfo) },
        { QStringLiteral("brand text"), QColor::fromRgba(kPrimary) },
    };
    const QList<QPair<QString, QColor>> fonds {
        { QStringLiteral("surface"), QColor::fromRgba(kSurface) },
        { QStringLiteral("screen"), screenBackground() },
        { QStringLiteral("page"), QColor::fromRgba(kPageBackground) },
        { QStringLiteral("panel"), QColor::fromRgba(kPanel) },
        { QStringLiteral("red tint"), QColor::fromRgba(kDangerTint) },
        { QStringLiteral("green tint"), QColor::fromRgba(kSuccessTint) },
        { QStringLiteral("blue tint"), QColor::fromRgba(kInfoTint) },
        { QStringLiteral("chosen period"), rangeTint() },
    };
    QList<ContrastPair> pairs;
    // Any of the texts may stand on any of the light backgrounds.
    for (const auto& [texte, couleur] : textes) {
        for (const auto& [fond, arriere] : fonds)
            pairs.append({ texte + QStringLiteral(" on ") + fond, couleur, arriere, ContrastUse::text });
    }
    const QColor primary = QColor::fromRgba(kPrimary);
    pairs.append({ QStringLiteral("white on the brand colour: title bars, solid buttons, a period's ends"), Qt::white,
        primary, ContrastUse::text });
    pairs.append(
        { QStringLiteral("edit pencil"), QColor::fromRgba(kSuccess), QColor::fromRgba(kSurface), ContrastUse::icon });
    pairs.append({ QStringLiteral("icons of the brand colour on its tint"), primary, rangeTint(), ContrastUse::icon });
    return pairs;
}

void setLabelColor(QAbstractButton* button, const QColor& color)
{
    QPalette palette = button->palette();
    // Only the Active and Inactive groups change, so a disabled button keeps the palette's
    // disabled colours.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::ButtonText, color);
        palette.setColor(group, QPalette::WindowText, color);
    }
    button->setPalette(palette);
}

void apply(QApplication& app)
{
    const QColor primary = QColor::fromRgba(kPrimary);
    const QColor background = screenBackground();
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Ordinary buttons become solid brand colour with white labels, which is why flat buttons need
    // setLabelColor. The style sheet styles widgets named "titleBar" and sets table text and
    // header sizes in pixels.
    palette.setColor(QPalette::Button, primary);
    palette.setColor(QPalette::ButtonText, Qt::white);
    app.setPalette(palette);
    app.setStyleSheet(QStringLiteral("QWidget#titleBar { background: %1; }"
                                     "QWidget#titleBar QLabel { color: white; font-size: %2px; }"
                                     "QTableView, QTableWidget { color: black; font-size: %3px; }"
                                     "QHeaderView::section { color: black; font-weight: bold; font-size: %4px; }")
                          .arg(primary.name())
                          .arg(kTitleSize)
                          .arg(kCellTextSize)
                          .arg(kHeadingTextSize));
}

} // namespace theme
