#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace benchsupport {

// The event loop's longest gap while it runs, seen by a 1 ms timer.
class LoopGapMeter {
public:
    LoopGapMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_ticker.start(1);
    }
    qint64 worstUs()
    {
        tick();
        return m_worstUs;
    }

private:
    void tick()
    {
        const qint64 nowUs = m_clock.nsecsElapsed() / 1000;
        m_worstUs = std::max(m_worstUs, nowUs - m_lastUs);
        m_lastUs = nowUs;
    }
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_lastUs = 0;
    qint64 m_worstUs = 0;
};

} // namespace benchsupport
