#pragma once

#include <QPointer>
#include <QStackedWidget>

// The global navigator: the App's stack of screens. Replacing the whole stack is the
// navigation primitive of sign-in and sign-out; sheets and dialogs are pushed on top.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator of the running App; null before the root is shown.
    static Navigator* global();

    void push(QWidget* screen);
    // Removes and deletes the top screen; the first screen stays.
    void pop();
    // Deletes every screen and shows only this one.
    void replaceAll(QWidget* screen);
    bool hasReplaced() const { return m_replaced; }
    QWidget* top() const;

Q_SIGNALS:
    void stackReplaced();

private:
    bool m_replaced = false;
};
