#pragma once

#include <QLabel>

// The animated picture of a card laid on the reader, 180 by 180, shown while a card is awaited.
class NfcAnimation : public QLabel {
    Q_OBJECT
public:
    explicit NfcAnimation(QWidget* parent = nullptr);
};
