#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/role_permission.h"
#include "services/role_permission_service.h"

class QPushButton;
class TitleBar;

// The role editor: the three roles of the user's enterprise, each with the permissions of the
// groups as check boxes, saved through the role cache. A screen of its own, pushed on the
// navigator; its back arrow pops it.
class RolePermissionPage : public QWidget {
    Q_OBJECT
public:
    // Both panes side by side from this window width; narrower, the list or the editor.
    static constexpr int kLargeurDeuxVolets = 900;
    static constexpr int kLargeurListe = 280;

    explicit RolePermissionPage(QWidget* parent = nullptr);
    ~RolePermissionPage() override;

    const std::optional<RolePermission>& selectedRole() const { return m_selected; }
    // The ticked permission names, in the order they were added.
    const QStringList& selectedNames() const { return m_selectedNames; }
    bool saving() const { return m_saving; }

    TitleBar* titleBar() const { return m_titleBar; }
    // What the screen shows now: the role entries (none while the list is hidden) and the
    // save button (null without an edited role).
    QList<QPushButton*> roleEntries() const;
    QPushButton* saveButton() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> _load();
    void _select(const RolePermission& role);
    QCoro::Task<> _save();
    void _onRoles();
    QWidget* _editor(std::function<void()> onBack);
    QWidget* _roleList();

    void redraw();
    QWidget* panes();
    QWidget* roleEntry(const RolePermission& role);
    void setTicked(const QString& name, bool ticked);
    bool large() const;
    void closeScreen();

    std::optional<RolePermission> m_selected;
    QStringList m_selectedNames;
    bool m_saving = false;
    bool m_drawnLarge = false;
    RolePermissionService::ListenerId m_rolesListener = 0;

    TitleBar* m_titleBar;
    QWidget* m_content = nullptr;
};
