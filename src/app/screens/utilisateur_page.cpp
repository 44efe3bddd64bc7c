#include "screens/utilisateur_page.h"

#include <utility>

UtilisateurPage::UtilisateurPage(Boutique boutique, QWidget* parent) : QWidget(parent), m_boutique(std::move(boutique))
{
}
