#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/utilisateur.h"

class QPushButton;
class QVBoxLayout;
class SwitchField;

// One account's detail: name, role badge and description, the status switch, telephone and
// e-mail, and the password reset; "Sélectionner un utilisateur" when none is selected. The
// switch and the reset are shown only to those who may manage that account.
class UtilisateurDetail : public QWidget {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const Utilisateur&, bool status)> onToggle;
        std::function<void(const Utilisateur&)> onReset;
    };

    explicit UtilisateurDetail(Handlers handlers, QWidget* parent = nullptr);

    // Builds the content again; the old one goes once the event that led here has ended.
    void show(const std::optional<Utilisateur>& utilisateur, bool mayManage);

    const std::optional<Utilisateur>& utilisateur() const { return m_utilisateur; }
    // Null when not shown.
    SwitchField* statusSwitch() const { return m_switch; }
    QPushButton* resetButton() const { return m_reset; }

private:
    QWidget* buildFor(const Utilisateur& utilisateur, bool mayManage);

    Handlers m_handlers;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_content;
    std::optional<Utilisateur> m_utilisateur;
    SwitchField* m_switch = nullptr; // inside m_content
    QPushButton* m_reset = nullptr;
};
