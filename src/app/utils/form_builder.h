#pragma once

#include <QString>

// The building blocks shared by every screen: form fields, buttons, action icons, notices.
class MakeForm {
public:
    // Green notice, 3 s.
    static void successMessage(const QString& message, const QString& title);
    // Red notice, for the given number of seconds.
    static void errorMessage(const QString& message, const QString& title, int seconds = 3);
};
