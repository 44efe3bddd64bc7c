#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/programme.h"
#include "platform/docdb/value.h"

class Form;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The entry form of one programme, shown in a bottom sheet: name, type, unit price and default
// registration fee. It writes nothing: "Enregistrer" hands it to onSubmit, "Annuler" closes the
// sheet.
class ProgrammeFormSheet : public QWidget {
    Q_OBJECT
public:
    using Submit = std::function<void()>;
    static const QStringList kTypes;

    // The fields start from the programme when there is one; update only changes the title.
    ProgrammeFormSheet(std::optional<Programme> programme, bool update, Submit onSubmit, QWidget* parent = nullptr);

    Form* form() const { return m_form; }
    QLabel* title() const { return m_title; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The map that is written: `nom`, `type`, `prix` and `frais_inscription_defaut`, always all
    // four; an emptied amount is 0.
    docdb::Map values() const;
    // Every field back to its first value, with no message.
    void reset();

private:
    void buildForm();

    std::optional<Programme> m_programme;
    Submit m_onSubmit;
    QVBoxLayout* m_formArea;
    Form* m_form = nullptr;
    QLabel* m_title;
    QPushButton* m_cancel;
    QPushButton* m_submit;
};
