#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

class Form;
class FormTextField;
class PhoneField;
class QLabel;
class QPushButton;
class QVBoxLayout;
namespace kvstore {
class Store;
}

// The sign-in screen: telephone number and password. After a sign-in it writes the user's copy
// and the shops, follows the enterprise's roles, writes "connected" and replaces the screen
// stack with the hub. shouldDisconnect: sign out first when the screen opens.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(bool shouldDisconnect = false, QWidget* parent = nullptr);

    bool shouldDisconnect() const { return m_shouldDisconnect; }

    struct FailureNotice {
        QString message;
        QString title;
    };
    // The notice for a failure of the sign-in steps (an authentication code, a keychain
    // failure, anything else).
    static FailureNotice noticeFor(std::exception_ptr error);
    // The telephone text without its "+" signs, "@" and the deployment's sign-in domain.
    static QString signInAddress(const QString& telephone);

    // What "CONNEXION" does.
    QCoro::Task<> connexion();
    // Signs out, then removes "connected" ("user", "boutiques" and the roles stay).
    QCoro::Task<> disconnect();

    Form* form() const { return m_form; }
    PhoneField* phoneField() const { return m_phone; }
    FormTextField* passwordField() const { return m_password; }
    QPushButton* connexionButton() const { return m_button; }
    QWidget* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard();

    bool m_shouldDisconnect;
    std::shared_ptr<kvstore::Store> m_box;
    QString m_telephone;
    QPixmap m_background;
    QVBoxLayout* m_outer = nullptr;
    QWidget* m_card = nullptr;
    Form* m_form = nullptr;
    PhoneField* m_phone = nullptr;
    FormTextField* m_password = nullptr;
    QPushButton* m_button = nullptr;
};
