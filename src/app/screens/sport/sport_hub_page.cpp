#include "screens/sport/sport_hub_page.h"

#include <QLabel>
#include <QVBoxLayout>

SportHubPage::SportHubPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SportHubPage"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Accueil"), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}
