#include "screens/auth/login_page.h"

#include <QLabel>
#include <QVBoxLayout>

LoginPage::LoginPage(bool shouldDisconnect, QWidget* parent) : QWidget(parent), m_shouldDisconnect(shouldDisconnect)
{
    setObjectName(QStringLiteral("LoginPage"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Connexion"), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}
