/*
 * Builds, once per process, the countries offered by the telephone field. It joins a built-in
 * table of calling codes with country names from the iso-codes JSON file, translated through that
 * package's French gettext catalogue. Only countries present in both sources are kept, and they
 * are sorted with a French collator. countries() caches the result, and the lookup and search
 * helpers read that cached list.
 */
#include "widgets/countries.h"

#include <QCollator>
#include <QFile>
#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

// ISO 3166-1 alpha-2 code and international calling code.
constexpr const char* kCallingCodes
    = "AD376 AE971 AF93 AG1268 AI1264 AL355 AM374 AO244 AR54 AS1684 AT43 AU61 AW297 AX358 AZ994 BA387 BB1246 "
      "BD880 BE32 BF226 BG359 BH973 BI257 BJ229 BL590 BM1441 BN673 BO591 BQ599 BR55 BS1242 BT975 BW267 BY375 "
      "BZ501 CA1 CC61 CD243 CF236 CG242 CH41 CI225 CK682 CL56 CM237 CN86 CO57 CR506 CU53 CV238 CW599 CX61 CY357 "
      "CZ420 DE49 DJ253 DK45 DM1767 DO1809 DZ213 EC593 EE372 EG20 EH212 ER291 ES34 ET251 FI358 FJ679 FK500 FM691 "
      "FO298 FR33 GA241 GB44 GD1473 GE995 GF594 GG44 GH233 GI350 GL299 GM220 GN224 GP590 GQ240 GR30 GT502 GU1671 "
      "GW245 GY592 HK852 HN504 HR385 HT509 HU36 ID62 IE353 IL972 IM44 IN91 IO246 IQ964 IR98 IS354 IT39 JE44 "
      "JM1876 JO962 JP81 KE254 KG996 KH855 KI686 KM269 KN1869 KP850 KR82 KW965 KY1345 KZ7 LA856 LB961 LC1758 "
      "LI423 LK94 LR231 LS266 LT370 LU352 LV371 LY218 MA212 MC377 MD373 ME382 MF590 MG261 MH692 MK389 ML223 MM95 "
      "MN976 MO853 MP1670 MQ596 MR222 MS1664 MT356 MU230 MV960 MW265 MX52 MY60 MZ258 NA264 NC687 NE227 NF672 "
      "NG234 NI505 NL31 NO47 NP977 NR674 NU683 NZ64 OM968 PA507 PE51 PF689 PG675 PH63 PK92 PL48 PM508 PN64 "
      "PR1787 PS970 PT351 PW680 PY595 QA974 RE262 RO40 RS381 RU7 RW250 SA966 SB677 SC248 SD249 SE46 SG65 SH290 "
      "SI386 SJ47 SK421 SL232 SM378 SN221 SO252 SR597 SS211 ST239 SV503 SX1721 SY963 SZ268 TC1649 TD235 TG228 "
      "TH66 TJ992 TK690 TL670 TM993 TN216 TO676 TR90 TT1868 TV688 TW886 TZ255 UA380 UG256 US1 UY598 UZ998 VA39 "
      "VC1784 VE58 VG1284 VI1340 VN84 VU678 WF681 WS685 YE967 YT262 ZA27 ZM260 ZW263";

// Each space-separated entry is a two-letter code followed by its calling code, so GN224 becomes
// GN mapped to 224.
QHash<QString, QString> callingCodes()
{
    QHash<QString, QString> codes;
    for (const QString& entry : QString::fromLatin1(kCallingCodes).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        codes.insert(entry.left(2), entry.mid(2));
    return codes;
}

// The messages of a gettext catalogue (.mo), original text to translation.
QHash<QString, QString> readCatalogue(const QString& path)
{
    QHash<QString, QString> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    const QByteArray data = file.readAll();
    if (data.size() < 28)
        return messages;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    // The magic number is tried in both byte orders; the one that matches fixes the order of every
    // later word.
    const quint32 magic = qFromLittleEndian<quint32>(bytes);
    const bool little = magic == 0x950412deU;
    if (!little && qFromBigEndian<quint32>(bytes) != 0x950412deU)
        return messages;
    // Reads a 32-bit word at a byte offset and gives 0 past the end, so a truncated file yields
    // empty texts instead of reads out of bounds.
    auto word = [&](qsizetype offset) -> quint32 {
        if (offset < 0 || offset + 4 > data.size())
            return 0;
        return little ? qFromLittleEndian<quint32>(bytes + offset) : qFromBigEndian<quint32>(bytes + offset);
    };
    // Header words at 8, 12 and 16 hold the message count and the offsets of the original and
    // translation tables.
    const quint32 count = word(8);
    const quint32 originals = word(12);
    const quint32 translations = word(16);
    // Each table entry is 8 bytes, length then offset, so entry i sits at table + 8 * i; a string
    // that runs past the file gives an empty text.
    auto text = [&](quint32 table, quint32 i) -> QString {
        const quint32 length = word(table + 8 * i);
        const quint32 offset = word(table + 8 * i + 4);
        if (qint64(offset) + length > data.size())
            return {};
        return QString::fromUtf8(data.constData() + offset, length);
    };
    for (quint32 i = 0; i < count; ++i)
        messages.insert(text(originals, i), text(translations, i));
    return messages;
}

QList<Country> loadCountries()
{
    const QHash<QString, QString> codes = callingCodes();
    QList<Country> list;
    QFile file(QStringLiteral("/usr/share/iso-codes/json/iso_3166-1.json"));
    if (file.open(QIODevice::ReadOnly)) {
        // Parsing without exceptions marks bad JSON as discarded, which the check below turns into
        // an empty list.
        const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        const QHash<QString, QString> french
            = readCatalogue(QStringLiteral("/usr/share/locale/fr/LC_MESSAGES/iso_3166-1.mo"));
        if (!json.is_discarded() && json.contains("3166-1") && json["3166-1"].is_array()) {
            for (const auto& entry : json["3166-1"]) {
                if (!entry.contains("alpha_2") || !entry.contains("name"))
                    continue;
                const QString code = QString::fromStdString(entry["alpha_2"].get<std::string>());
                const QString name = QString::fromStdString(entry["name"].get<std::string>());
                // Entries missing from the calling-code table are dropped, so every listed country
                // can be dialled.
                if (!codes.contains(code))
                    continue;
                // The catalogue is keyed by the English name. That name is also kept when there is
                // no translation or the catalogue could not be read.
                list.append({ code, french.value(name, name), codes.value(code) });
            }
        }
    }
    // If the file is absent or unusable, Guinea alone keeps the list non-empty.
    if (list.isEmpty())
        list.append({ QStringLiteral("GN"), QStringLiteral("Guinée"), QStringLiteral("224") });
    QCollator collator(QLocale(QLocale::French, QLocale::France));
    std::sort(list.begin(), list.end(),
        [&](const Country& a, const Country& b) { return collator.compare(a.nom, b.nom) < 0; });
    return list;
}

// Decomposes to NFD, drops the combining accents and lowercases, so Guinée folds to guinee.
QString fold(const QString& text)
{
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c.toLower());
    }
    return out;
}

} // namespace

const QList<Country>& countries()
{
    // Initialised on the first call only; the files are never read again.
    static const QList<Country> list = loadCountries();
    return list;
}

Country countryByCode(const QString& code)
{
    for (const Country& c : countries()) {
        if (c.code == code)
            return c;
    }
    // An unknown code retries once with GN. If GN itself is absent, the literal Guinea entry is
    // returned, which ends the recursion.
    if (code != QLatin1String("GN"))
        return countryByCode(QStringLiteral("GN"));
    return { QStringLiteral("GN"), QStringLiteral("Guinée"), QStringLiteral("224") };
}

bool countryMatches(const Country& country, const QString& search)
{
    const QString needle = fold(search.trimmed());
    if (needle.isEmpty())
        return true;
    // This is the folded search with plus signs removed: +224 gives 224, which matches calling
    // codes starting with 224.
    QString digits = needle;
    digits.remove(QLatin1Char('+'));
    return fold(country.nom).contains(needle) || fold(country.code) == needle
        || (!digits.isEmpty() && country.indicatif.startsWith(digits));
}
