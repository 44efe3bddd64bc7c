#pragma once

#include <QToolButton>

#include "models/user_action.h"
#include "services/role_permission_service.h"

// The round "+" button on the brand colour that floats at the bottom right of a page, over its
// list. It is shown only to users who hold its right, asked again at each change of the role
// cache, and follows the page's size; a page that adds widgets after it calls place() to keep it
// on top.
class FloatingAddButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSize = 56;
    static constexpr int kMargin = 24;

    FloatingAddButton(const QString& toolTip, UserAction right, QWidget* page);
    ~FloatingAddButton() override;
    // Moves it to the page's bottom right corner, above the page's other widgets.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readRight();

    UserAction m_right;
    RolePermissionService::ListenerId m_rolesListener = 0;
};
