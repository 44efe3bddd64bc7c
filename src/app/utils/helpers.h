#pragma once

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// Small helpers shared by the screens and the data classes.

// The class of a window's logical width: desktop from 950, tablet from 600, mobile from 300,
// watch below.
enum class WidthClass { watch, mobile, tablet, desktop };
WidthClass widthClass(double logicalWidth);

// True when the window of the global navigator is tablet or desktop wide; false before the
// navigator exists.
bool isTablet();
// True when the window of that screen is mobile wide (a watch-size window is neither).
bool isMobile(const QWidget* screen);

// The search terms of a text: every leading part (counted in UTF-16 code units), each
// lower-cased; "Abc" gives a, ab, abc. The text is not trimmed.
QStringList setSearchParam(const QString& text);

// The day key year × 10000 + month × 100 + day, of the date in its own time zone.
int dateTimeToInt(const QDate& date);
int dateTimeToInt(const QDateTime& dateTime);

// The remaining-time text of a subscription that ends at end, from now on the engine clock:
// "Terminé", "Moins d'un jour", "N jour(s)", "N mois", "N année(s)".
QString calculerDifferenceDates(const QDateTime& end);

// Rich text of the label in bold followed by the value, both in color and fontSize pixels.
// Both texts are escaped: they come from outside (names, telephones).
QString cardHeaderTextFieldHtml(
    const QString& label, const QString& value, const QColor& color = Qt::black, int fontSize = 16);
QLabel* cardHeaderTextField(const QString& label, const QString& value, const QColor& color = Qt::black,
    int fontSize = 16, QWidget* parent = nullptr);
// The text in bold black, plain text, on one line.
QLabel* cardHeaderText(const QString& text, int fontSize = 22, QWidget* parent = nullptr);
