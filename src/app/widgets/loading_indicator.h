#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// The loading indicator: a centred spinner with "Merci de patienter..." over the current
// screen. It lets input through (no barrier) and fades in and out in 200 ms.
class LoadingIndicator : public QWidget {
    Q_OBJECT
public:
    // The indicator over the global navigator's window; null when it is not shown.
    static LoadingIndicator* current();
    // Shows it (a new showing replaces one still shown).
    static void show();
    static void dismiss();
    static bool isShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit LoadingIndicator(QWidget* window);
    void place();
    void fadeTo(qreal opacity, bool deleteAtEnd);
    QGraphicsOpacityEffect* m_opacity;
    QPointer<QPropertyAnimation> m_fade;
    bool m_leaving = false;
};

// Shows the indicator for one operation and disables that operation's trigger meanwhile, so that
// a second click cannot start it twice. Hides and re-enables when it ends (or is destroyed).
class LoadingScope {
public:
    explicit LoadingScope(QWidget* trigger = nullptr);
    ~LoadingScope();
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
    void end();

private:
    QPointer<QWidget> m_trigger;
    bool m_ended = false;
};
