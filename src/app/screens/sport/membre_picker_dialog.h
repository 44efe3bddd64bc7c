#pragma once

#include <QDialog>
#include <QList>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/clock.h"
#include "models/membre.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

// The member search of a manual arrival: searches 350 ms after the last keystroke and closes
// with the member chosen.
class MembrePickerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLimite = 30;

    explicit MembrePickerDialog(QWidget* parent = nullptr);
    ~MembrePickerDialog() override;

    // Opens it over the window and answers the member chosen, none when it was closed otherwise.
    static QCoro::Task<std::optional<Membre>> pick();

    std::optional<Membre> chosen() const { return m_chosen; }
    QLineEdit* searchField() const { return m_search; }
    QListWidget* results() const { return m_list; }
    // "Aucun membre trouvé" is shown.
    bool showsNothingFound() const;
    bool searching() const;
    QList<Membre> resultats() const { return m_resultats; }

    void onChanged(const QString& text);
    // The members whose search terms hold the trimmed text (all without one), by `nom`, at most 30.
    static QCoro::Task<QList<Membre>> rechercher(QString text);

Q_SIGNALS:
    void resultsShown();

protected:
    void done(int result) override;

private:
    QCoro::Task<> lancer(QString text);
    void afficher();

    QLineEdit* m_search;
    QStackedWidget* m_stack;
    QListWidget* m_list;
    QLabel* m_nothing;
    QList<Membre> m_resultats;
    std::unique_ptr<engine::TimerHandle> m_debounce;
    quint64 m_generation = 0;
    std::optional<Membre> m_chosen;
};
