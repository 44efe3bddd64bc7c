#include "screens/profil_page.h"

ProfilPage::ProfilPage(QWidget* parent) : QWidget(parent) { }
