/*
 * Parses hexadecimal colours, groups money amounts with U+202F, and shows date texts as French
 * dates. Each parser throws FormatException on text it cannot read; the exception keeps its
 * message both as a QString and as the std::string that what() returns.
 */
#include "utils/hex_color.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

FormatException::FormatException(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) { }

QRgb HexColor::parse(const QString& hex)
{
    // Every "#" is removed, wherever it appears, after upper-casing, so "#d3d3d1" becomes "D3D3D1"
    // and then "FFD3D3D1".
    QString digits = hex.toUpper();
    digits.remove(QLatin1Char('#'));
    // Only exactly six digits receive an opaque alpha. Other lengths are read as a plain number,
    // so "FF" gives 0x000000FF with alpha 0.
    if (digits.size() == 6)
        digits.prepend(QStringLiteral("FF"));
    static const QRegularExpression kHex(QStringLiteral("^[0-9A-F]{1,8}$"));
    if (!kHex.match(digits).hasMatch())
        throw FormatException(QStringLiteral("Invalid colour: %1").arg(hex));
    // The pattern allows at most eight digits, so the value always fits in 32 bits.
    return digits.toUInt(nullptr, 16);
}

HexColor::HexColor(const QString& hex) : QColor(QColor::fromRgba(parse(hex))) { }

QString moneyFormat(qint64 amount, const QString& suffix)
{
    return groupThousands(amount) + QLatin1Char(' ') + suffix;
}

QString groupThousands(qint64 amount)
{
    // Grouped by hand: the separator must be U+202F whatever the locale data of the machine.
    const bool negative = amount < 0;
    // The sign is removed first so it is not counted as a digit: -1500 becomes "1500", then "1
    // 500", then "-1 500".
    QString digits = QString::number(amount);
    if (negative)
        digits.remove(0, 1);
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3 + 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the number of digits from it to the end is a
        // multiple of 3. For "1500000" (7 digits) this happens at i = 1 and i = 4, giving 1 500
        // 000.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped.append(QChar(0x202F));
        grouped.append(digits[i]);
    }
    if (negative)
        grouped.prepend(QLatin1Char('-'));
    return grouped;
}

QString moneyFormat(const QString& amount, const QString& suffix)
{
    static const QRegularExpression kInteger(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = amount.trimmed();
    // The pattern check comes first so that toLongLong only ever sees a signed integer. "+12" and
    // " 1500 " are accepted; "1.5" and values that overflow qint64 give "0".
    bool ok = kInteger.match(text).hasMatch();
    const qint64 value = ok ? text.toLongLong(&ok) : 0;
    if (!ok)
        return QStringLiteral("0");
    return moneyFormat(value, suffix);
}

QString dateFormat(const QString& text)
{
    // Date, then optionally a time (minutes, seconds and a fraction optional), then optionally Z or
    // an offset; extended (2026-03-14T09:30:00) and basic (20260314T093000) forms.
    static const QRegularExpression kDateTime(
        QStringLiteral("^(\\d{4})-?(\\d{2})-?(\\d{2})"
                       "(?:[T ](\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,](\\d{1,9}))?)?)?"
                       "\\s?(?:([zZ])|([+-])(\\d{2})(?::?(\\d{2}))?)?)?$"));
    const auto fail = [&] { return FormatException(QStringLiteral("Invalid date: %1").arg(text)); };
    const QRegularExpressionMatch m = kDateTime.match(text.trimmed());
    if (!m.hasMatch())
        throw fail();
    // Groups that are missing count as 0, so "2026-03-14" is read as midnight.
    const auto number = [&](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    const QString fraction = m.captured(7);
    // The fraction is cut or padded to milliseconds: ".5" gives 500 and ".123456" gives 123.
    const int msecs = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(number(4), number(5), number(6), msecs);
    if (!date.isValid() || !time.isValid())
        throw fail();

    QDate shown = date;
    if (!m.captured(8).isEmpty() || !m.captured(9).isEmpty()) {
        // A "Z" alone leaves both hour groups empty, so the offset is 0.
        const int sign = m.captured(9) == QStringLiteral("-") ? -1 : 1;
        const int offsetSeconds = sign * (number(10) * 3600 + number(11) * 60);
        if (number(10) > 23 || number(11) > 59)
            throw fail();
        // The date moves to UTC: "2026-03-14T01:00+02:00" is shown as 13 March.
        shown = QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC().date();
    }
    return QLocale(QLocale::French, QLocale::France).toString(shown, QStringLiteral("ddd d MMM yyyy"));
}
