#pragma once

#include <QFrame>
#include <QIcon>
#include <functional>

class QLabel;
class CircularProgress;

enum class KpiTone { neutral, warning };

// One of the hub's key-figure tiles: an icon, a label and a value (a small progress indicator
// while loading); the warning tone draws icon, border and value in amber. A click runs the tap.
class SportKpiCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 210;
    using IconOf = std::function<QIcon(const QColor&, int)>;

    SportKpiCard(const QString& label, IconOf icon, std::function<void()> tap, QWidget* parent = nullptr);

    void setFigure(const QString& value, KpiTone tone);
    void showLoading();

    QString label() const;
    QString value() const;
    KpiTone tone() const { return m_tone; }
    bool loading() const { return m_loading; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintTone();

    IconOf m_iconOf;
    std::function<void()> m_tap;
    QLabel* m_icon;
    QLabel* m_label;
    QLabel* m_value;
    CircularProgress* m_progress;
    KpiTone m_tone = KpiTone::neutral;
    bool m_loading = false;
};
