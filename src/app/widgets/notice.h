#pragma once

#include <QFrame>
#include <QPointer>
#include <memory>

#include "engine/clock.h"

// The transient bars that float at the bottom of the window (above its sheets): success (green)
// and error (red).
enum class NoticeKind { success, error };

struct NoticeRecord {
    NoticeKind kind;
    QString title;
    QString message;
    int seconds;
};

class Notice : public QFrame {
    Q_OBJECT
public:
    Notice(const NoticeRecord& record, QWidget* window);
    const NoticeRecord& record() const { return m_record; }
    // Places the bar at the bottom of its window, or just above the bottom sheets open there:
    // at most half the width on tablet and desktop widths, the whole width (less margins) on
    // narrower windows.
    void place();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NoticeRecord m_record;
    std::unique_ptr<engine::TimerHandle> m_expiry;
    qreal m_pressX = 0;
    int m_restX = 0;
    bool m_dragging = false;
};

// Shows notices over the global navigator's window; one at a time, a new one replaces the last.
class NoticeCenter : public QObject {
    Q_OBJECT
public:
    static NoticeCenter& instance();

    void show(const NoticeRecord& record);
    Notice* current() const { return m_current.data(); }
    void dismiss();

Q_SIGNALS:
    // Every notice asked for, shown or not (no window yet): tests record them here.
    void noticeShown(const NoticeRecord& record);

private:
    QPointer<Notice> m_current;
};
