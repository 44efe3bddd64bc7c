/*
 * Fills the engine view with a vertical layout without margins or spacing.
 */
#include "view_controller.h"

#include <QVBoxLayout>

ViewController::ViewController(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}
