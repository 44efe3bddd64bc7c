#include "utils/helpers.h"

#include <QLabel>
#include <QPalette>

#include "engine/clock.h"
#include "navigator.h"

WidthClass widthClass(double logicalWidth)
{
    if (logicalWidth >= 950)
        return WidthClass::desktop;
    if (logicalWidth >= 600)
        return WidthClass::tablet;
    if (logicalWidth >= 300)
        return WidthClass::mobile;
    return WidthClass::watch;
}

bool isTablet()
{
    const Navigator* navigator = Navigator::global();
    if (!navigator)
        return false;
    const WidthClass c = widthClass(navigator->window()->width());
    return c == WidthClass::tablet || c == WidthClass::desktop;
}

bool isMobile(const QWidget* screen)
{
    if (!screen)
        return false;
    return widthClass(screen->window()->width()) == WidthClass::mobile;
}

QStringList setSearchParam(const QString& text)
{
    QStringList terms;
    terms.reserve(text.size());
    for (qsizetype n = 1; n <= text.size(); ++n)
        terms.append(text.left(n).toLower());
    return terms;
}

int dateTimeToInt(const QDate& date)
{
    return date.year() * 10000 + date.month() * 100 + date.day();
}

int dateTimeToInt(const QDateTime& dateTime)
{
    return dateTimeToInt(dateTime.date());
}

QString calculerDifferenceDates(const QDateTime& end)
{
    constexpr qint64 kDayUs = 86'400'000'000LL;
    const qint64 diffUs = end.toMSecsSinceEpoch() * 1000 - engine::Clock::instance().nowUs();
    // Truncated toward zero, as C++ division does.
    const qint64 days = diffUs / kDayUs;
    if (days < 0)
        return QStringLiteral("Terminé");
    if (days == 0)
        return QStringLiteral("Moins d'un jour");
    const qint64 years = days / 365;
    if (years >= 1)
        return QStringLiteral("%1 %2").arg(years).arg(years == 1 ? QStringLiteral("année") : QStringLiteral("années"));
    const qint64 months = days / 30;
    if (months >= 1)
        return QStringLiteral("%1 mois").arg(months);
    return QStringLiteral("%1 %2").arg(days).arg(days == 1 ? QStringLiteral("jour") : QStringLiteral("jours"));
}

QString cardHeaderTextFieldHtml(const QString& label, const QString& value, const QColor& color, int fontSize)
{
    // pre-wrap keeps the spaces of the label ("Nom : ") as they are written.
    return QStringLiteral("<span style=\"white-space:pre-wrap; color:%1; font-size:%2px;\"><b>%3</b>%4</span>")
        .arg(color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb))
        .arg(fontSize)
        .arg(label.toHtmlEscaped(), value.toHtmlEscaped());
}

QLabel* cardHeaderTextField(
    const QString& label, const QString& value, const QColor& color, int fontSize, QWidget* parent)
{
    auto* widget = new QLabel(parent);
    widget->setTextFormat(Qt::RichText);
    widget->setText(cardHeaderTextFieldHtml(label, value, color, fontSize));
    return widget;
}

QLabel* cardHeaderText(const QString& text, int fontSize, QWidget* parent)
{
    auto* widget = new QLabel(parent);
    widget->setTextFormat(Qt::PlainText);
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    widget->setText(oneLine);
    widget->setWordWrap(false);
    QFont font = widget->font();
    font.setBold(true);
    font.setPixelSize(fontSize);
    widget->setFont(font);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    widget->setPalette(palette);
    return widget;
}
