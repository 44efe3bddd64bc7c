#pragma once

#include <QString>
#include <exception>

// The text a screen shows for a failure it caught: the message meant for people of our own
// error types, the bare text of any other exception. The document database's detail (what the
// JSON parser said of an unreadable document) goes to standard error only.
QString errorText(std::exception_ptr error);
