#pragma once

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/docdb/value.h"
#include "utils/local_json.h"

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

// Search terms are built from at most this many UTF-16 code units of their text: the terms are
// every prefix, so a pasted text of thousands of characters would make a document of hundreds
// of megabytes.
inline constexpr qsizetype kSearchTextMaxUnits = 100;
// The first kSearchTextMaxUnits code units of the text, one less when the cut would fall between
// the two halves of a surrogate pair.
QString searchTextCap(const QString& text);

// The search terms of a text: every leading part (counted in UTF-16 code units) of its capped
// text, each lower-cased; "Abc" gives a, ab, abc. The text is not trimmed.
QStringList setSearchParam(const QString& text);
// The search terms of a member, and of a subscription from its member copy: those of the
// trimmed, lower-cased text "prénom nom téléphone" (each field capped), of each word of that text
// and of the telephone's digits as stored and normalised, each piece capped, without repeats, the
// whole text's last. A last name or a telephone typed alone then finds the member.
QStringList setSearchParamMembre(const QString& prenom, const QString& nom, const QString& telephone);

// What a query asks `search_terme` to contain for a typed text: lower-cased and capped as the
// terms are.
QString searchQueryTerm(const QString& typed);
// The same for members and subscriptions: a text of digits and spaces is a telephone, searched
// without its spaces.
QString searchQueryTermMembre(const QString& typed);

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

// ---- The signed-in user's copy and the shop list in the local store ----

// Reads the signed-in account's `utilisateurs` document and, when it exists, rewrites "user"
// from it; with all, then the shop list "boutiques". Answers whether the document exists (a
// missing one changes nothing). Read and encoding errors reach the caller.
QCoro::Task<bool> updateUserLocalData(bool all = true);
// "boutiques": the enterprise's shops, or the user's own shop when it has no enterprise.
QCoro::Task<> saveBoutiqueToLocal();
// A live listener on the current user's document that rewrites "user" on every event; it lives
// until the process ends. Repeated calls share one listener per user id.
void listenUserUpdate();
