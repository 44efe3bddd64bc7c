#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/clock.h"
#include "engine/subscription.h"
#include "models/presence.h"
#include "widgets/sport/presence_rows.h"

class EmptyDocument;
class PresenceCompteur;
class PresenceRowList;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class SegmentedControl;
namespace table {
class TableDelegate;
}

enum class FiltrePresence { tous, surPlace, partis };

// The attendance page: one day's presences as a live list with three counters, day navigation,
// a status filter, a search, and for each row a menu of the writes below.
class PresencePage : public QWidget {
    Q_OBJECT
public:
    // Tables from this window width; narrower windows get two-line entries.
    static constexpr int kLargeurTable = 760;

    explicit PresencePage(QWidget* parent = nullptr);
    ~PresencePage() override;

    QDate jour() const { return m_jour; }
    bool estAujourdhui() const;
    bool peutModifier() const;

    // Selects the local day of the instant; a day after today is refused.
    void changerJour(const QDateTime& instant);
    QCoro::Task<> choisirDate();
    // The rows to show: the filter's and the search's, in the list's order.
    QList<Presence> filtrer(const QList<Presence>& presences) const;
    void voirCalendrier(const Membre& membre);

    static QString formatJour(const QDate& jour);
    static QString formatHeure(const std::optional<docdb::Timestamp>& instant);
    static QString formatDuree(const std::optional<std::chrono::microseconds>& duree);

    // The writes, each for the selected day.
    QCoro::Task<> ajouterPresence();
    QCoro::Task<> marquerDepart(Presence presence);
    QCoro::Task<> annulerDepart(Presence presence);
    QCoro::Task<> supprimer(Presence presence);
    // Whether one of the member's subscriptions is valid now; any failure answers no.
    static QCoro::Task<bool> aAbonnementValide(Membre membre);

    // For tests and the hub: the controls and what the list shows.
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QPushButton* dayButton() const { return m_dayLabel; }
    QPushButton* todayButton() const { return m_today; }
    QPushButton* addButton() const { return m_add; }
    QLineEdit* searchField() const { return m_search; }
    SegmentedControl* filterControl() const { return m_filter; }
    QList<PresenceCompteur*> compteurs() const;
    // The texts of the rows shown, top to bottom.
    QList<PresenceRowTexts> rows() const;
    // The view that draws the rows in sight, its model and its delegate.
    QListView* rowsView() const { return m_rowsView; }
    PresenceRowList* rowModel() const { return m_rowList; }
    table::TableDelegate* rowDelegate() const { return m_delegate; }
    // The centred message of the list: error, empty day or empty filter; none otherwise.
    std::optional<QString> message() const;
    bool showsTable() const { return m_wide; }
    bool showsProgress() const;
    // The row menu's items for the presence, as it would open now.
    QMenu* rowMenu(const Presence& presence, QWidget* parent);

Q_SIGNALS:
    void listChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildToolbar();
    QWidget* buildCompteurs();
    void subscribe();
    void redraw();
    void updateToolbar();
    void updateCompteurs();
    void rebuildList();
    void followWindow();
    void scheduleTick();
    void tick();
    QString nomDe(const Presence& presence) const;
    table::TableRow rowAt(const QModelIndex& index);
    void ouvrir(const QString& id);
    void ouvrirMenu(const QString& id);

    QDate m_jour;
    QString m_recherche;
    FiltrePresence m_filtre = FiltrePresence::tous;
    engine::Subscription m_stream;
    quint64 m_streamGeneration = 0;
    std::optional<QList<Presence>> m_presences;
    std::optional<QString> m_erreur;
    std::unique_ptr<engine::TimerHandle> m_minuteur;
    bool m_wide = true;
    QPointer<QWidget> m_window;

    QToolButton* m_previous;
    QToolButton* m_next;
    QPushButton* m_dayLabel;
    QPushButton* m_today;
    QLineEdit* m_search;
    SegmentedControl* m_filter;
    QPushButton* m_add;
    PresenceCompteur* m_presents;
    PresenceCompteur* m_surPlace;
    PresenceCompteur* m_partis;
    QStackedWidget* m_list;
    QWidget* m_progress;
    QLabel* m_message;
    QLabel* m_messageIcon;
    QWidget* m_messageView;
    PresenceRowList* m_rowList;
    table::TableDelegate* m_delegate;
    QListView* m_rowsView;
};
