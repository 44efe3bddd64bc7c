#pragma once

#include <QWidget>

// The home hub shown to a signed-in user.
class SportHubPage : public QWidget {
    Q_OBJECT
public:
    explicit SportHubPage(QWidget* parent = nullptr);
};
