#pragma once

#include <QList>
#include <QString>

// A country of the telephone field: ISO code, French name, calling code without "+".
struct Country {
    QString code;
    QString nom;
    QString indicatif;
};

// Countries with a calling code, sorted by French name. Names come from the iso-codes package
// (its French catalogue, read directly: the machine may have no French locale); a country the
// package lacks keeps its English name, and without the package only Guinea is offered.
const QList<Country>& countries();
// The country with that ISO code; Guinea when unknown.
Country countryByCode(const QString& code);
// Case- and accent-insensitive match of the search text against name, code and calling code.
bool countryMatches(const Country& country, const QString& search);
