/*
 * Helpers for sizing screens, building search terms, writing date and card texts, and keeping the
 * signed-in user's copy and shop list in the local key-value store. Search terms come in two
 * matching halves: the stored side writes every lower-cased prefix of the capped text, and the
 * query side lower-cases and caps the typed text the same way, so a typed query equals one stored
 * prefix. updateUserLocalData reads the user document, rewrites "user" and, with all, calls
 * saveBoutiqueToLocal. listenUserUpdate runs updateUserLocalData(false) on each snapshot event.
 * The store is looked up again through the app services on every write.
 */
#include "utils/helpers.h"

#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/clock.h"
#include "navigator.h"

#include "app_services.h"
#include "engine/service_names.h"
#include "models/boutique.h"
#include "models/membre.h"
#include "models/utilisateur.h"
#include "platform/docdb/error.h"
#include "platform/docdb/firestore.h"
#include "platform/kvstore/store.h"

WidthClass widthClass(double logicalWidth)
{
    // Each bound is inclusive: a width of 950 is desktop, 949.5 is tablet, 299 is watch.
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

QString searchTextCap(const QString& text)
{
    if (text.size() <= kSearchTextMaxUnits)
        return text;
    // With the cap at 100, index 99 is the last unit kept; when it is a high surrogate its low
    // half would be cut off, so only 99 units are kept and the pair is dropped whole.
    const qsizetype n
        = text.at(kSearchTextMaxUnits - 1).isHighSurrogate() ? kSearchTextMaxUnits - 1 : kSearchTextMaxUnits;
    return text.left(n);
}

QStringList setSearchParam(const QString& text)
{
    const QString capped = searchTextCap(text);
    QStringList terms;
    // There is one term per unit, but their total length grows with the square: 100 units give 100
    // terms of 5050 units together.
    terms.reserve(capped.size());
    for (qsizetype n = 1; n <= capped.size(); ++n)
        terms.append(capped.left(n).toLower());
    return terms;
}

QStringList setSearchParamMembre(const QString& prenom, const QString& nom, const QString& telephone)
{
    // Each field is cut first: words are pieces of their own, and a pasted text of many long
    // words would otherwise give tens of thousands of terms. The whole text's first units, the
    // only ones it keeps, are the same.
    const QString texte
        = (searchTextCap(prenom) + u' ' + searchTextCap(nom) + u' ' + searchTextCap(telephone)).trimmed().toLower();
    // Words end at the spaces that trimmed() takes off, no-break spaces among them.
    QStringList pieces;
    qsizetype debut = 0;
    // The loop runs one step past the end so that the last word, which has no space after it, is
    // still added. Two spaces in a row give i == debut, so no empty word is added. For example,
    // "ana  diallo 620" gives "ana", "diallo" and "620".
    for (qsizetype i = 0; i <= texte.size(); ++i) {
        if (i == texte.size() || texte.at(i).isSpace()) {
            if (i > debut)
                pieces.append(texte.sliced(debut, i - debut));
            debut = i + 1;
        }
    }
    // These two pieces come from the uncapped telephone, but setSearchParam caps every piece it is
    // given.
    pieces.append(Membre::chiffres(telephone));
    pieces.append(Membre::normaliserTelephone(telephone));
    // Last, so that the whole text's own terms end the list as they always did.
    pieces.append(texte);
    QStringList terms;
    // Only the first copy of a term is kept, in order. "ana" as a word and "ana diallo" as the
    // whole text both give a, an and ana, and the list holds each of them once.
    QSet<QString> seen;
    for (const QString& piece : std::as_const(pieces)) {
        // The returned list is a temporary that lives for the whole loop, so each term can be
        // moved out of it.
        for (QString& term : setSearchParam(piece)) {
            if (!seen.contains(term)) {
                seen.insert(term);
                terms.append(std::move(term));
            }
        }
    }
    return terms;
}

QString searchQueryTerm(const QString& typed)
{
    return searchTextCap(typed.toLower());
}

QString searchQueryTermMembre(const QString& typed)
{
    // all_of is true for an empty text, so any_of is also required. "" and "   " stay as typed,
    // while "620 12 34" becomes "6201234".
    const bool telephone = std::ranges::all_of(typed, [](QChar c) { return (c >= u'0' && c <= u'9') || c == u' '; })
        && std::ranges::any_of(typed, [](QChar c) { return c != u' '; });
    return searchQueryTerm(telephone ? QString(typed).remove(u' ') : typed);
}

int dateTimeToInt(const QDate& date)
{
    // 14 March 2026 gives 20260314, so comparing two keys as numbers orders the days.
    return date.year() * 10000 + date.month() * 100 + date.day();
}

int dateTimeToInt(const QDateTime& dateTime)
{
    return dateTimeToInt(dateTime.date());
}

QString calculerDifferenceDates(const QDateTime& end)
{
    constexpr qint64 kDayUs = 86'400'000'000LL;
    // The end is in milliseconds, so it is multiplied by 1000 to compare it with the clock's
    // microseconds.
    const qint64 diffUs = end.toMSecsSinceEpoch() * 1000 - engine::Clock::instance().nowUs();
    // Truncated toward zero, as C++ division does.
    const qint64 days = diffUs / kDayUs;
    // An end less than one full day in the past also gives 0 days, and so "Moins d'un jour" rather
    // than "Terminé".
    if (days < 0)
        return QStringLiteral("Terminé");
    if (days == 0)
        return QStringLiteral("Moins d'un jour");
    // Years count 365 days and months count 30 days. 400 days gives "1 année", 364 gives "12
    // mois", 45 gives "1 mois" and 29 gives "29 jours".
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
    // The format is set to RichText explicitly so that the markup is always rendered rather than
    // guessed from the text.
    widget->setTextFormat(Qt::RichText);
    widget->setText(cardHeaderTextFieldHtml(label, value, color, fontSize));
    return widget;
}

QLabel* cardHeaderText(const QString& text, int fontSize, QWidget* parent)
{
    auto* widget = new QLabel(parent);
    // PlainText shows any markup in a name exactly as it was typed.
    widget->setTextFormat(Qt::PlainText);
    QString oneLine = text;
    // Newlines become spaces, so with word wrap off the label stays on one line.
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

namespace {

std::shared_ptr<kvstore::Store> box()
{
    return app::service<kvstore::Store>(engine::services::kKeyValue);
}

bool isUnreadable(const docdb::Error& error)
{
    // Only data-loss errors mark the document unreadable; other failures leave the mark unchanged.
    return error.code() == docdb::codes::kDataLoss;
}

} // namespace

QCoro::Task<bool> updateUserLocalData(bool all)
{
    const docdb::DocumentReference ref = Utilisateur::getCurrentUser();
    docdb::DocumentSnapshot snapshot;
    try {
        snapshot = co_await ref.get();
    } catch (const docdb::Error& e) {
        // The copy of an earlier reading stays, and grants nothing from now on.
        if (isUnreadable(e))
            Utilisateur::noteDocumentUnreadable(ref.id());
        // Every read error, marked or not, is thrown again to the caller.
        throw;
    }
    if (!snapshot.exists())
        co_return false;
    const Utilisateur user = Utilisateur::fromJson(snapshot.id(), snapshot.data());
    // Encoded before the write, so that a value with no JSON form leaves the previous copy.
    const QString text = encodeLocalJson(user.toJson());
    box()->put(QStringLiteral("user"), text);
    // A successful rewrite clears the unreadable mark of this id.
    Utilisateur::noteDocumentUnreadable(user.id, false);
    if (all)
        co_await saveBoutiqueToLocal();
    co_return true;
}

QCoro::Task<> saveBoutiqueToLocal()
{
    const Utilisateur user = Utilisateur::auth();
    QStringList entries;
    // A user with a non-empty enterprise stores every shop it reads. Any other user stores one
    // entry, built from the shop map held in their own user document.
    if (user.entreprise && !user.entreprise->empty()) {
        const std::vector<docdb::DocumentSnapshot> shops = co_await Boutique::get();
        for (const docdb::DocumentSnapshot& doc : shops)
            entries.append(encodeLocalJson(Boutique::fromJson(doc.id(), doc.data()).toJson(false)));
    } else {
        // The id is used only when it is text; otherwise the shop is built with no id.
        const docdb::Value* id = user.boutique.find(QStringLiteral("id"));
        std::optional<QString> shopId;
        if (id && id->isText())
            shopId = id->toText();
        entries.append(encodeLocalJson(Boutique::fromJson(shopId, user.boutique).toJson(false)));
    }
    // The list replaces the previous one whole. When Boutique::get throws, the function stops
    // before this write, so the old list stays.
    box()->put(QStringLiteral("boutiques"), entries);
}

void listenUserUpdate()
{
    // The set lives for the whole process and nothing removes its ids, so each user id gets at
    // most one listener.
    static QSet<QString> listening;
    const Utilisateur user = Utilisateur::auth();
    if (listening.contains(user.id))
        return;
    listening.insert(user.id);
    engine::Subscription subscription = Utilisateur::find(user.id).snapshots(
        [](const docdb::DocumentSnapshot&) {
            // The coroutine lambda is called at once and its task is not kept, so the snapshot
            // callback returns without waiting for the rewrite.
            [](void) -> QCoro::Task<> {
                try {
                    co_await updateUserLocalData(false);
                } catch (const std::exception&) {
                    // A failed rewrite keeps the previous copy; nothing is shown.
                }
            }();
        },
        [id = user.id](const docdb::Error& e) {
            // The listener ends here; the document is read again at the next sign-in.
            if (isUnreadable(e))
                Utilisateur::noteDocumentUnreadable(id);
        });
    // The release lets the listener outlive this local variable, which gives it the process-long
    // lifetime.
    subscription.release();
}
