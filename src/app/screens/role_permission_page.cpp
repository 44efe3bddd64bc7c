#include "screens/role_permission_page.h"

RolePermissionPage::RolePermissionPage(QWidget* parent)
    : QWidget(parent)
{
}
