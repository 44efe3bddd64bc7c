#pragma once

#include <QColor>
#include <QIcon>

// Small line icons drawn in code, so that no icon theme is needed on the desk's machine.
namespace icons {

// A chevron pointing left (Qt::LeftArrow) or right (Qt::RightArrow).
QIcon chevron(Qt::ArrowType direction, const QColor& color, int size = 20);
QIcon calendar(const QColor& color, int size = 20);
// A calendar page crossed out: a day without entries.
QIcon calendarEmpty(const QColor& color, int size = 20);
QIcon search(const QColor& color, int size = 20);
QIcon person(const QColor& color, int size = 20);
// A padlock.
QIcon lock(const QColor& color, int size = 20);
// A globe with its meridian and parallels: the language.
QIcon globe(const QColor& color, int size = 20);
// A check mark: the current choice.
QIcon check(const QColor& color, int size = 20);
QIcon personAdd(const QColor& color, int size = 20);
// A page with lines: a note, an entry by hand.
QIcon note(const QColor& color, int size = 16);
// Three dots one above the other: a menu.
QIcon moreVertical(const QColor& color, int size = 20);
// An arrow leaving through a door.
QIcon exit(const QColor& color, int size = 20);
QIcon pencil(const QColor& color, int size = 20);
QIcon bin(const QColor& color, int size = 20);
// A banknote.
QIcon money(const QColor& color, int size = 20);
// A percent sign: a discount.
QIcon discount(const QColor& color, int size = 20);
// A cross: clears a field.
QIcon clear(const QColor& color, int size = 20);
// A key: a password.
QIcon key(const QColor& color, int size = 20);
// Four tiles: a view of cards.
QIcon grid(const QColor& color, int size = 20);
// Lines of a list: a view as a table.
QIcon rows(const QColor& color, int size = 20);
// A dumbbell: a programme of the club.
QIcon dumbbell(const QColor& color, int size = 20);
// Contactless waves: a card on the reader.
QIcon nfc(const QColor& color, int size = 20);
// A card with its stripe: a member's card.
QIcon card(const QColor& color, int size = 20);
// A broken chain link: a card let go.
QIcon linkOff(const QColor& color, int size = 20);
// An eye: shows the detail.
QIcon eye(const QColor& color, int size = 20);
// A circling arrow: a renewal.
QIcon renew(const QColor& color, int size = 20);

} // namespace icons
