#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QAbstractButton;
class QApplication;

namespace theme {

inline constexpr QRgb kPrimary = 0xFF670003;
inline constexpr int kTitleSize = 22;
inline constexpr int kCellTextSize = 15;
inline constexpr int kHeadingTextSize = 18;
QColor screenBackground();

// Text and icon colours. Each reads on every light background below (contrastPairs): at least
// 4.5:1 as text, 3:1 as an icon. Where only a hue is given, these are its shades.
inline constexpr QRgb kText = 0xFF111827; // titles, body text, close crosses
inline constexpr QRgb kTextMuted = 0xFF555555; // secondary lines, hints, captions, units
inline constexpr QRgb kDanger = 0xFFA4161A; // red texts and icons: field errors, "Supprimer"
inline constexpr QRgb kSuccess = 0xFF1B5E20; // green texts and icons
inline constexpr QRgb kWarning = 0xFF92400E; // amber: a key figure that asks for attention
inline constexpr QRgb kInfo = 0xFF0D47A1; // blue hints

// Light backgrounds besides the screen's.
inline constexpr QRgb kSurface = 0xFFFFFFFF; // sheets, cards, tables
inline constexpr QRgb kPageBackground = 0xFFF2F3F8; // the lists' pages, the programme form
inline constexpr QRgb kPanel = 0xFFF3F4F6; // the account forms' panel
inline constexpr QRgb kDangerTint = 0xFFFFEBEE; // an alert card or tile
inline constexpr QRgb kSuccessTint = 0xFFE8F5E9;
inline constexpr QRgb kInfoTint = 0xFFE3F2FD;

// A colour as style sheets write it ("#555555").
QString css(QRgb color);

// The days of a period chosen in the period picker, between its first and last day.
QColor rangeTint();

// The WCAG 2 contrast ratio of a colour drawn over a background, from 1 (the same luminance) to
// 21 (black on white). A translucent foreground is first laid over the background.
double contrastRatio(const QColor& foreground, const QColor& background);

enum class ContrastUse { text, icon };
inline constexpr double kTextContrast = 4.5;
inline constexpr double kIconContrast = 3.0;

struct ContrastPair {
    QString what;
    QColor foreground;
    QColor background;
    ContrastUse use;
};
// Every colour pair of the theme as the App draws it. Colours fixed for the App (the notices,
// the presence badge, the confirmation's red label) are not the theme's and are left out.
QList<ContrastPair> contrastPairs();

// Gives a flat or auto-raised button its label's colour. The App's palette gives buttons white
// labels, meant for the solid brand-coloured ones: on a light sheet such a label is invisible.
void setLabelColor(QAbstractButton* button, const QColor& color = QColor::fromRgba(kText));

// Applies the palette and style sheet of the whole App.
void apply(QApplication& app);

} // namespace theme
