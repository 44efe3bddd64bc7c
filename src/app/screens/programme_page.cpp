#include "screens/programme_page.h"

ProgrammePage::ProgrammePage(QWidget* parent) : QWidget(parent) { }
