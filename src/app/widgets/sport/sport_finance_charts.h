#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "models/sport_finance_report.h"
#include "widgets/sport/sport_finance_chart_math.h"

class QVariantAnimation;

// The amount cashed per day or per month as bars, growing in over 150 ms.
class SportFinanceEvolutionChart : public QWidget {
    Q_OBJECT
public:
    SportFinanceEvolutionChart(const SportFinanceTotaux& montants, bool quotidien, QWidget* parent = nullptr);
    const QStringList& cles() const { return m_cles; }
    const QList<qint64>& valeurs() const { return m_valeurs; }
    bool quotidien() const { return m_quotidien; }
    // Where the bottom axis' labels stand at the present width.
    financecharts::AxeBas axeBas() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_cles;
    QList<qint64> m_valeurs;
    bool m_quotidien;
    double m_haut;
    double m_avance = 1.0;
    QVariantAnimation* m_animation = nullptr;
};

// The pie drawn by SportFinancePieSection.
class SportFinancePie : public QWidget {
    Q_OBJECT
public:
    explicit SportFinancePie(QList<financecharts::PartPie> parts, QWidget* parent = nullptr);
    const QList<financecharts::PartPie>& parts() const { return m_parts; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<financecharts::PartPie> m_parts;
    QList<double> m_balayages;
};

// A titled pie of one breakdown with the legend of its first entries, on a white card.
class SportFinancePieSection : public QWidget {
    Q_OBJECT
public:
    SportFinancePieSection(const QString& titre, const SportFinanceTotaux& montants, QWidget* parent = nullptr);
};

// The programmes with the most revenue, each with its count and a bar.
class SportFinanceBreakdownList : public QWidget {
    Q_OBJECT
public:
    SportFinanceBreakdownList(const QString& titre, const QList<SportFinanceTotaux::Entree>& entrees,
        const SportFinanceTotaux& ventes, QWidget* parent = nullptr);
};
