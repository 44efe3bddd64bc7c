#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// The bar at the top of a screen of its own: the brand colour, a white back arrow and a white
// title (styled by the theme as "titleBar").
class TitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QToolButton* backButton() const { return m_back; }

Q_SIGNALS:
    void backRequested();

private:
    QToolButton* m_back;
    QLabel* m_title;
};
