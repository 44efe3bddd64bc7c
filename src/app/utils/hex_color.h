#pragma once

#include <QColor>
#include <QString>
#include <exception>
#include <string>

// Malformed text given to a parser of this file (a colour, a date).
class FormatException : public std::exception {
public:
    explicit FormatException(QString message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// A colour from hexadecimal text: "#d3d3d1" is opaque 0xFFD3D3D1, "80FF0000" is red with alpha
// 128 (alpha, red, green, blue). Case and "#" signs don't matter. Throws FormatException on text
// that is not one to eight hexadecimal digits.
class HexColor : public QColor {
public:
    explicit HexColor(const QString& hex);
    static QRgb parse(const QString& hex);
};

// The whole amount in the text with French digit grouping (U+202F between groups), a space and
// the suffix: "1500000", "GNF" gives "1 500 000 GNF". Text that is not an integer gives "0".
QString moneyFormat(const QString& amount, const QString& suffix);
QString moneyFormat(qint64 amount, const QString& suffix);
// French digit grouping with U+202F, no suffix.
QString groupThousands(qint64 amount);

// A date-and-time text (the print form "2026-03-14 09:30:00.000" or ISO 8601) as "ddd d MMM yyyy"
// in French: "sam. 14 mars 2026". A text with "Z" or an offset is shown in UTC, one without in its
// own wall time. Throws FormatException on anything else.
QString dateFormat(const QString& text);
