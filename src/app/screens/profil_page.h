#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/utilisateur.h"

class Form;
class QBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
namespace kvstore {
class Store;
}

// The signed-in user's own account: the displayed name, the password and the language of the
// toolkit's standard texts. A header with the identity and a menu of three entries, beside the
// chosen entry's panel (below it on a mobile-wide window). The panels are built together, so that
// what is typed in one stays while another is shown.
class ProfilPage : public QWidget {
    Q_OBJECT
public:
    enum Entry { informations = 0, motDePasse = 1, langue = 2 };

    explicit ProfilPage(QWidget* parent = nullptr);

    // The record read from the cloud; none until the first read has answered.
    const std::optional<Utilisateur>& utilisateur() const { return m_utilisateur; }
    int selectedIndex() const { return m_selectedIndex; }
    void selectEntry(int index);

    // Reads the signed-in account's document and redraws the header; keeps the progress
    // indicator when there is no account, no document or the read fails.
    QCoro::Task<> _loadUser();
    // Applies the language to the toolkit and the default formatting locale for the run, and
    // stores it as "locale" for the next start.
    void _changeLanguage(const QLocale& locale);

    QCoro::Task<> saveName();
    QCoro::Task<> savePassword();

    // The header line of a stored role.
    static QString roleDescription(const std::optional<QString>& role);

    // For tests and screenshots.
    bool showsProgress() const;
    QLabel* badge() const { return m_badge; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* roleLabel() const { return m_role; }
    QLabel* telephoneLabel() const { return m_telephone; }
    QList<QPushButton*> menuEntries() const { return m_entries; }
    QWidget* panel(int index) const;
    Form* infoForm() const { return m_infoForm; }
    Form* passwordForm() const { return m_passwordForm; }
    QPushButton* saveNameButton() const { return m_saveName; }
    QPushButton* savePasswordButton() const { return m_savePassword; }
    // "Français" then "English".
    QList<QPushButton*> languageChoices() const { return m_languages; }
    bool blocksSideBySide() const;
    // Whether a menu entry or a language choice carries its mark (chevron, check).
    static bool isMarked(const QPushButton* row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildContent();
    QWidget* buildHeader();
    QWidget* buildMenu();
    QWidget* buildInfoPanel();
    QWidget* buildPasswordPanel();
    QWidget* buildLanguagePanel();
    void showUser();
    void showSelection();
    void showLanguage();
    void placeBlocks();
    void clearPasswords();

    std::shared_ptr<kvstore::Store> m_storage;
    std::optional<Utilisateur> m_utilisateur;
    int m_selectedIndex = informations;

    QStackedWidget* m_root = nullptr;
    QBoxLayout* m_blocks = nullptr;
    QWidget* m_first = nullptr;
    QStackedWidget* m_panels = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_role = nullptr;
    QLabel* m_telephone = nullptr;
    QList<QPushButton*> m_entries;
    Form* m_infoForm = nullptr;
    Form* m_passwordForm = nullptr;
    QPushButton* m_saveName = nullptr;
    QPushButton* m_savePassword = nullptr;
    QList<QPushButton*> m_languages;
};
