#pragma once

#include <QWidget>

// Placeholder until the page is built; the accounts screen already opens it.
class RolePermissionPage : public QWidget {
    Q_OBJECT
public:
    explicit RolePermissionPage(QWidget* parent = nullptr);
};
