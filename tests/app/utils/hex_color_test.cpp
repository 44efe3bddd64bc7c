/*
 * Checks three text conversions. HexColor turns hexadecimal text into an ARGB value. moneyFormat
 * groups the digits of an integer amount with a narrow no-break space and puts a suffix after
 * them. dateFormat turns ISO 8601 text into a short French date. Each test walks a table under
 * SCOPED_TRACE, so a failure names the input that caused it, and text that does not parse is
 * expected to throw FormatException.
 */
#include "utils/hex_color.h"

#include <gtest/gtest.h>

namespace {

TEST(HexColor, ParsesWithOrWithoutAlpha)
{
    // Six digits get an opaque alpha of FF in front. Eight digits carry their alpha first, so
    // 80FF0000 keeps 0x80 as alpha. A leading '#' (even doubled) is dropped before the digits are
    // read.
    const struct {
        const char* text;
        QRgb expected;
    } cases[] = {
        { "#d3d3d1", 0xFFD3D3D1 },
        { "d3d3d1", 0xFFD3D3D1 },
        { "80FF0000", 0x80FF0000 },
        { "#ff670003", 0xFF670003 },
        { "##670003", 0xFF670003 },
        // Not six digits: taken as written, so alpha comes from the leading digits (none here).
        { "FFF", 0x00000FFF },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const HexColor color(QString::fromLatin1(c.text));
        EXPECT_EQ(color.rgba(), c.expected);
    }
    // The first two of eight digits land in alpha and the next two in red: 0x80 is 128 and FF is
    // 255.
    EXPECT_EQ(HexColor(QStringLiteral("80FF0000")).alpha(), 128);
    EXPECT_EQ(HexColor(QStringLiteral("80FF0000")).red(), 255);
}

TEST(HexColor, RefusesWhatIsNotHexadecimal)
{
    // Text with no digits at all throws, as do a non-hexadecimal letter, nine digits, a leading
    // space and a sign.
    for (const char* text : { "", "#", "xyz123", "#d3d3dg", "123456789", " d3d3d1", "+FF" }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(HexColor(QString::fromLatin1(text)), FormatException);
    }
}

TEST(MoneyFormat, FrenchGroupingWithNarrowNoBreakSpace)
{
    const QString nnbsp(QChar(0x202F));
    // Surrounding spaces are trimmed before parsing. A letter, a decimal point, empty text or a
    // number too long to parse yields a bare "0" with no suffix. An empty suffix still leaves the
    // separating space after the digits.
    const struct {
        const char* amount;
        const char* suffix;
        QString expected;
    } cases[] = {
        { "1500000", "GNF", "1" + nnbsp + "500" + nnbsp + "000 GNF" },
        { "999", "GNF", "999 GNF" },
        { "1000", "GNF", "1" + nnbsp + "000 GNF" },
        { "0", "GNF", "0 GNF" },
        { "-25000", "GNF", "-25" + nnbsp + "000 GNF" },
        { " 40000 ", "", "40" + nnbsp + "000 " },
        { "abc", "GNF", "0" },
        { "1500.5", "GNF", "0" },
        { "", "GNF", "0" },
        { "99999999999999999999", "GNF", "0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const QString result = moneyFormat(QString::fromLatin1(c.amount), QString::fromLatin1(c.suffix));
        EXPECT_EQ(result, c.expected);
    }
    // Checks index 1 by code point, because the separator after the first digit looks like an
    // ordinary space when printed.
    const QString formatted = moneyFormat(QStringLiteral("1500000"), QStringLiteral("GNF"));
    ASSERT_GT(formatted.size(), 1);
    EXPECT_EQ(formatted.at(1).unicode(), 0x202F);
    // The qint64 overload groups and suffixes the same way as the string overload.
    EXPECT_EQ(moneyFormat(qint64(1500), QStringLiteral("GNF")), "1" + nnbsp + "500 GNF");
}

TEST(DateFormat, PrintFormAndIso8601)
{
    // Date-only text, a space or T separator, fractional seconds, the basic form without dashes
    // and a trailing Z all parse. The output is the abbreviated French weekday, the day without a
    // leading zero, the abbreviated month and the year.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        { "2026-03-14 09:30:00.000", "sam. 14 mars 2026" },
        { "2026-03-14 09:30:00.123456", "sam. 14 mars 2026" },
        { "2026-03-14T09:30:00", "sam. 14 mars 2026" },
        { "2026-03-14", "sam. 14 mars 2026" },
        { "20260314T093000", "sam. 14 mars 2026" },
        { "2026-07-05T10:00:00Z", "dim. 5 juil. 2026" },
        { "2026-02-01 00:00:00.000Z", "dim. 1 févr. 2026" },
        // An offset is shown in UTC: 01:00 at +02:00 is the previous day.
        { "2026-03-14T01:00:00+02:00", "ven. 13 mars 2026" },
        { "2026-03-14T23:30:00-0100", "dim. 15 mars 2026" },
    };
    // The -0100 case goes the other way: 23:30 at minus one hour is 00:30 UTC the following day.
    // An offset also parses without its colon.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dateFormat(QString::fromLatin1(c.text)), QString::fromUtf8(c.expected));
    }
}

TEST(DateFormat, RaisesOnAnythingElse)
{
    // These all throw rather than giving a date: other layouts, an impossible month, day or hour,
    // a zone given by name, an offset beyond 24 hours and a bare run of digits.
    for (const char* text : { "", "abc", "14/03/2026", "2026-13-01", "2026-02-30 10:00:00", "2026-03-14 25:00:00",
             "2026-03-14 09:30:00 GMT", "2026-03-14T09:30:00+25:00", "1773480600000" }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(dateFormat(QString::fromLatin1(text)), FormatException);
    }
}

} // namespace
