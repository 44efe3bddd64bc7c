#include "screens/membre_page.h"

MembrePage::MembrePage(QWidget* parent) : QWidget(parent) { }
