#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "navigator.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"

namespace formtest {

// A top-level window of the given width holding the global navigator, as the root does.
class TestWindow {
public:
    explicit TestWindow(int width = 1200, int height = 800)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(window.get());
        layout->addWidget(navigator);
        window->resize(width, height);
        window->show();
        QCoreApplication::processEvents();
    }
    void add(QWidget* screen)
    {
        navigator->push(screen);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    Navigator* navigator;
};

// Closes the sheets and the message box a test left open, before its window goes.
inline void closeOverlays()
{
    for (BottomSheet* sheet : BottomSheet::openSheets())
        sheet->close();
    if (QDialog* dialog = MessageBox::current())
        dialog->close();
}

} // namespace formtest
