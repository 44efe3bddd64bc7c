#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <memory>

#include <qcoro/qcorotask.h>

class QFrame;
class QVBoxLayout;

// The modal sheet that rises from the bottom of the window: a white frame with rounded top
// corners over a backdrop that takes every click of the window. Escape or a click on the
// backdrop closes it with no result; its content closes it with one through close(). It lives
// inside the window (not a window of its own), so notices shown meanwhile stay above it.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int maxWidth = 0; // 0: the window's width
        double maxHeightRatio = 1.0; // of the window's height
        // Takes the whole allowed height; otherwise only what the content needs.
        bool fullHeight = false;
        // A see-through backdrop; otherwise a light shade.
        bool transparentBackdrop = false;
        bool dismissible = true; // Escape and the backdrop close it
    };

    // Opens the sheet over the global navigator's window and ends when it has closed, with the
    // result its content gave (null when dismissed). Throws std::logic_error without a window.
    static QCoro::Task<QVariant> present(QWidget* content, Options options);
    // Opens without waiting; the sheet deletes itself once closed.
    static BottomSheet* open(QWidget* content, Options options);
    // The sheet that holds this widget, if any.
    static BottomSheet* of(const QWidget* widget);
    // Closes the sheet that holds this widget, if any.
    static void closeFrom(const QWidget* widget, const QVariant& result = {});
    // The sheets open now, the newest last (tests, screens that close them).
    static QList<BottomSheet*> openSheets();
    // The grey handle drawn at the top of a sheet's content.
    static QWidget* dragHandle(QWidget* parent);

    QWidget* content() const { return m_content; }
    // Swaps the content (the old one is deleted) and how much height it takes.
    void setContent(QWidget* content, bool fullHeight);
    bool isClosed() const { return m_closed; }
    QVariant result() const { return m_result; }
    void close(const QVariant& result = {});
    // Ends once the sheet has closed, with its result; safe after the sheet is gone.
    QCoro::Task<QVariant> waitClosed();
    // The rectangle of the white frame, in the window's coordinates.
    QRect frameGeometry() const;

Q_SIGNALS:
    void closed(const QVariant& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    BottomSheet(QWidget* window, Options options);
    void place();
    // The newest open sheet of that window: the one its keys are for.
    bool ownsKeysOf(const QWidget* window) const;

    Options m_options;
    QFrame* m_frame;
    QVBoxLayout* m_frameLayout;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_previousFocus;
    QVariant m_result;
    bool m_closed = false;
    // Outlives the sheet, so that a waiter never depends on a deleted sender.
    struct Ending;
    std::shared_ptr<Ending> m_ending;
};
