/*
 * Tests the App's helper functions: search terms for plain texts and for members, the query term
 * taken from what is typed, a year-month-day integer key, width classes and the window-based
 * tablet and mobile checks, remaining-time texts, and card header labels. Most tests are tables of
 * inputs and expected results, with each row named through SCOPED_TRACE.
 */
#include "utils/helpers.h"

#include <QLabel>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimeZone>
#include <algorithm>
#include <gtest/gtest.h>

#include "navigator.h"
#include "support/virtual_clock.h"

namespace {

TEST(SearchParam, EveryLeadingPartLowerCased)
{
    // Every leading part, lower-cased. " É" keeps its leading space as a term, and counting in
    // UTF-16 makes the emoji's pair yield a half-pair prefix.
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        { QStringLiteral("Abc"), { "a", "ab", "abc" } },
        { QStringLiteral("Jo D"), { "j", "jo", "jo ", "jo d" } },
        { QString(), {} },
        { QStringLiteral(" É"), { " ", " é" } },
        // Counted in UTF-16 code units: a character outside the BMP makes two prefixes.
        { QString::fromUtf8("a\U0001F600"),
            { QStringLiteral("a"), QString::fromUtf8("a\U0001F600").left(2), QString::fromUtf8("a\U0001F600") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(setSearchParam(c.text), c.expected);
    }
}

TEST(SearchParam, TermsComeFromTheFirstHundredCodeUnitsWithoutCuttingAPair)
{
    const QString emoji = QString::fromUtf8("\U0001F600");
    const struct {
        const char* name;
        QString text;
        // The cap is 100 UTF-16 units: 32,767 X's give terms up to 100 x's, and a pair at units
        // 100 and 101 cuts the text to 99 units.
        QString longest; // the last term, the whole capped text lower-cased
    } cases[] = {
        { "a pasted name of 32,767 characters", QString(32767, u'X'), QString(100, u'x') },
        { "exactly 100", QString(100, u'Y'), QString(100, u'y') },
        // The pair at units 100 and 101 is left out whole: a half of it is no character.
        { "a pair across the cut", QString(99, u'a') + emoji + u'b', QString(99, u'a') },
        { "a pair just inside", QString(98, u'a') + emoji + u'b', QString(98, u'a') + emoji },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList terms = setSearchParam(c.text);
        ASSERT_FALSE(terms.isEmpty());
        EXPECT_EQ(terms.back(), c.longest);
        // One term per prefix, so the count equals the longest term's length in units.
        EXPECT_EQ(terms.size(), c.longest.size());
        // A typed text is cut the same way, so a longer one still finds its beginning.
        EXPECT_EQ(searchQueryTerm(c.text), c.longest);
    }
}

TEST(SearchParam, MemberTermsHoldEachWordAndTheTelephoneDigits)
{
    const QStringList terms = setSearchParamMembre(
        QStringLiteral("Mamadou Saliou"), QStringLiteral("Kouyaté"), QStringLiteral("+224 621 32 21 00"));
    // Holds whole-text prefixes, each word's prefixes, the stored digits, and the national number
    // without its country code.
    for (const char* term : { "m", "mamadou saliou kouyaté +224 621 32 21 00", // the whole text, as before
             "saliou", "kouy", "kouyaté", "+224", "621", "21", // each word, accents as typed
             "224621322100", "22462", // the digits as stored
             "621322100", "62132" }) // the normalised number
        EXPECT_TRUE(terms.contains(QString::fromUtf8(term))) << term;
    // Accents are kept, so no unaccented form is stored.
    EXPECT_FALSE(terms.contains(QStringLiteral("kouyate")));
    EXPECT_EQ(terms.back(), QStringLiteral("mamadou saliou kouyaté +224 621 32 21 00"));
    EXPECT_EQ(QSet<QString>(terms.cbegin(), terms.cend()).size(), terms.size()); // no term twice

    // Each piece is capped on its own: a long first name still leaves the last name findable.
    const QStringList longs = setSearchParamMembre(QString(300, u'A'), QStringLiteral("Bah"), QString());
    EXPECT_TRUE(longs.contains(QStringLiteral("bah")));
    // No term may exceed kSearchTextMaxUnits, even from a 300-unit first name.
    EXPECT_TRUE(std::ranges::all_of(longs, [](const QString& t) { return t.size() <= kSearchTextMaxUnits; }));

    // All-empty inputs give no terms.
    EXPECT_TRUE(setSearchParamMembre(QString(), QString(), QString()).isEmpty());
    // Words end at any space trimming knows, a no-break space among them.
    EXPECT_TRUE(setSearchParamMembre(QStringLiteral("Awa\u00A0Binta"), QStringLiteral("Bah"), QString())
                    .contains(QStringLiteral("binta")));
}

TEST(SearchParam, APastedTextOfManyLongWordsKeepsTheMemberTermsFew)
{
    // 327 different words of 99 letters in 32,767 characters: every word's prefixes would be
    // 32,000 terms, a document over the store's 1 MiB.
    QString colle;
    // Each word is i in base 36, left-aligned in 99 characters padded with 'w' and followed by a
    // space, so word 0 begins "0wwww"; words are added until the next would pass 32,767.
    for (int i = 0; colle.size() + 100 <= 32767; ++i)
        colle += QStringLiteral("%1").arg(i, -99, 36, QLatin1Char('w')) + u' ';
    const QStringList terms = setSearchParamMembre(colle, QStringLiteral("Bah"), QStringLiteral("621 00 00 01"));
    // The terms stay at 700 or fewer, yet still hold the last name, the phone terms and the start
    // of the first word.
    EXPECT_LE(terms.size(), 700);
    for (const char* term : { "bah", "621", "621000001", "0wwww" })
        EXPECT_TRUE(terms.contains(QString::fromLatin1(term))) << term;
}

TEST(SearchParam, MemberQueryTermOfDigitsAndSpacesLosesItsSpaces)
{
    const struct {
        QString typed;
        QString expected;
    } cases[] = {
        { QStringLiteral("621 32 21"), QStringLiteral("6213221") },
        { QStringLiteral(" 621 "), QStringLiteral("621") },
        { QStringLiteral("621322"), QStringLiteral("621322") },
        { QStringLiteral("Kouy"), QStringLiteral("kouy") },
        // Not a telephone alone: searched as typed.
        { QStringLiteral("awa 621"), QStringLiteral("awa 621") },
        { QStringLiteral("+224 621"), QStringLiteral("+224 621") },
        { QStringLiteral("   "), QStringLiteral("   ") },
        { QString(120, u'6') + u' ', QString(100, u'6') },
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchQueryTermMembre(c.typed), c.expected) << c.typed.toStdString();
}

TEST(DayKey, YearMonthDay)
{
    // The key is year × 10000 + month × 100 + day, so month and day always take two digits.
    EXPECT_EQ(dateTimeToInt(QDate(2026, 1, 5)), 20260105);
    EXPECT_EQ(dateTimeToInt(QDate(2026, 12, 31)), 20261231);
    // The date in its own zone: 23:30 at UTC-5 is still the 14th there.
    EXPECT_EQ(dateTimeToInt(QDateTime(QDate(2026, 3, 14), QTime(23, 30), QTimeZone(-5 * 3600))), 20260314);
}

TEST(WidthClass, Boundaries)
{
    // Per the table: below 300 is watch, 300 to below 600 is mobile, 600 to below 950 is tablet,
    // and 950 or more is desktop. The 949.9 row shows the width is compared as a double, not
    // rounded.
    const struct {
        double width;
        WidthClass expected;
    } cases[] = {
        { 949.9, WidthClass::tablet },
        { 950, WidthClass::desktop },
        { 599, WidthClass::mobile },
        { 600, WidthClass::tablet },
        { 299, WidthClass::watch },
        { 300, WidthClass::mobile },
        { 1920, WidthClass::desktop },
        { 0, WidthClass::watch },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(widthClass(c.width), c.expected);
    }
}

TEST(WidthClass, TabletAndMobileReadTheWindow)
{
    // With no navigator yet, the window cannot count as a tablet.
    EXPECT_FALSE(isTablet()) << "no navigator yet";

    QWidget window;
    auto* navigator = new Navigator(&window);
    auto* screen = new QWidget;
    // With a navigator on the window and a pushed screen, both checks follow the window's width:
    // 700 is a tablet, 400 is mobile, and 250 is neither.
    navigator->push(screen);

    const struct {
        int width;
        bool tablet;
        bool mobile;
    } cases[] = { { 1280, true, false }, { 700, true, false }, { 400, false, true }, { 250, false, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        window.resize(c.width, 500);
        EXPECT_EQ(isTablet(), c.tablet);
        EXPECT_EQ(isMobile(screen), c.mobile);
    }
}

TEST(RemainingTime, Texts)
{
    // The virtual clock fixes "now", so the texts do not shift while the test runs.
    testsupport::VirtualClock clock;
    const QDateTime now = clock.nowUtc();
    // Under 30 whole days shows days; 30 to 364 days shows months of 30 days (364 gives 12); 365
    // days or more shows years. Less than a day ahead, and 10 hours past, show "Moins d'un jour",
    // while 25 hours past shows "Terminé".
    const struct {
        qint64 secondsAhead;
        const char* expected;
    } cases[] = {
        { 86400, "1 jour" },
        { 29 * 86400, "29 jours" },
        { 30 * 86400, "1 mois" },
        { 364 * 86400, "12 mois" },
        { 365 * 86400, "1 année" },
        { 730 * 86400, "2 années" },
        { 10 * 3600, "Moins d'un jour" },
        { -10 * 3600, "Moins d'un jour" },
        { -25 * 3600, "Terminé" },
        { 86400 - 1, "Moins d'un jour" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAhead);
        EXPECT_EQ(calculerDifferenceDates(now.addSecs(c.secondsAhead)), QString::fromUtf8(c.expected));
    }
}

TEST(CardHeader, LabelBoldThenValueBothEscaped)
{
    // The label run is bold and the value is escaped, so its tags appear as text; colour and size
    // go into the inline style.
    const QString html
        = cardHeaderTextFieldHtml(QStringLiteral("Nom : "), QStringLiteral("<b>Ève</b> & Co"), QColor(0x67, 0, 3), 18);
    QTextDocument doc;
    doc.setHtml(html);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Nom : <b>Ève</b> & Co"));
    EXPECT_TRUE(html.contains(QStringLiteral("color:#670003")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-size:18px")));

    // The label's run is bold, the value's is not.
    QTextBlock block = doc.firstBlock();
    QList<std::pair<QString, bool>> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        runs.append({ it.fragment().text(), it.fragment().charFormat().fontWeight() >= QFont::Bold });
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0], std::make_pair(QStringLiteral("Nom : "), true));
    EXPECT_EQ(runs[1], std::make_pair(QStringLiteral("<b>Ève</b> & Co"), false));

    // The default colour and size are used, and the value is still escaped.
    std::unique_ptr<QLabel> label(cardHeaderTextField(QStringLiteral("Tél : "), QStringLiteral("<i>x")));
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    EXPECT_TRUE(label->text().contains(QStringLiteral("&lt;i&gt;x")));
}

TEST(CardHeader, TitleIsPlainBoldOneLine)
{
    // Plain text: the newline becomes a space, tags show literally, and the font is bold at 22 px
    // with no wrap.
    std::unique_ptr<QLabel> label(cardHeaderText(QStringLiteral("<b>Abonnements</b>\nsuite")));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>Abonnements</b> suite"));
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->font().pixelSize(), 22);
    EXPECT_FALSE(label->wordWrap());
}

} // namespace
