/*
 * Plays the NFC animation from the resources in a fixed 180 px square label, scaled to that size
 * and started at once; the movie is a child of the label.
 */
#include "widgets/sport/nfc_animation.h"

#include <QMovie>

NfcAnimation::NfcAnimation(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("nfcAnimation"));
    setFixedSize(180, 180);
    setAlignment(Qt::AlignCenter);
    auto* movie = new QMovie(QStringLiteral(":/assets/images/nfc.gif"), QByteArray(), this);
    movie->setScaledSize(QSize(180, 180));
    setMovie(movie);
    movie->start();
}
