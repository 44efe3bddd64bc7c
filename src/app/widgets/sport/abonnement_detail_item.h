#pragma once

#include <QWidget>

#include "models/abonnement.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// One subscription of the member sheet: status, duration in months, start, end and discount, one
// per line. It slides in from the left while fading in.
class AbonnementDetailItem : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)
public:
    static constexpr int kEntranceMs = 800;

    explicit AbonnementDetailItem(const Abonnement& abonnement, QWidget* parent = nullptr);

    qreal progress() const { return m_progress; }
    void setProgress(qreal progress);
    QPropertyAnimation* entrance() const { return m_entrance; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* m_content;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_entrance;
    qreal m_progress = 0;
};
