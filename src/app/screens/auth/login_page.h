#pragma once

#include <QWidget>

// The sign-in screen. shouldDisconnect: sign out first when the screen opens.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(bool shouldDisconnect = false, QWidget* parent = nullptr);

    bool shouldDisconnect() const { return m_shouldDisconnect; }

private:
    bool m_shouldDisconnect;
};
