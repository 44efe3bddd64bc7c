/*
 * A sign-in screen over a background image scaled to cover the page, with the form card's margins
 * set by window width. `connexion` validates the form and turns on the database network. It then
 * signs in with an address derived from the telephone, loads the user's data, shops and
 * permissions, sets the "connected" flag last, and replaces the navigation with the sport hub.
 * `noticeFor` turns failures into a message and title. A page built with `shouldDisconnect` signs
 * out and removes the flag.
 */
#include "screens/auth/login_page.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <deployment_settings.h>

#include "app_services.h"
#include "engine/clock.h"
#include "engine/service_names.h"
#include "models/utilisateur.h"
#include "navigator.h"
#include "platform/auth/auth.h"
#include "platform/auth/password_rule.h"
#include "platform/docdb/error.h"
#include "platform/kvstore/store.h"
#include "platform_bridge.h"
#include "screens/sport/sport_hub_page.h"
#include "services/role_permission_service.h"
#include "theme.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/loading_indicator.h"

namespace {

const QString kUnknown = QStringLiteral("Une erreur inconnue s'est produite.");
const QString kKeychainTitle = QStringLiteral("Accès Keychain (macOS)");
const QString kSignInTitle = QStringLiteral("Erreur de connexion");

// The sign-in found no `utilisateurs` document for the account.
class MissingUserDocument : public std::exception {
public:
    // `connexion` throws this when `updateUserLocalData` returns false. `noticeFor` reaches its
    // `std::exception` branch, where the text contains no "keychain", so the user sees the unknown
    // error message under "Erreur".
    const char* what() const noexcept override { return "no user document for this account"; }
};

// The sign-in client comes from the service registry under the auth name.
auth::Auth& signInClient()
{
    return app::service<auth::AuthService>(engine::services::kAuth)->instance();
}

// "boutiques" after the user's copy. Nobody reads the list, so a shop that can't be read or
// kept (a damaged document) leaves it empty rather than locking every account out.
QCoro::Task<> saveShops(std::shared_ptr<kvstore::Store> box)
{
    // Only `docdb::Error` and `LocalJsonError` are turned into a warning and an empty "boutiques"
    // list. Any other exception propagates and fails the whole sign-in.
    std::exception_ptr failure;
    try {
        co_await saveBoutiqueToLocal();
        co_return;
    } catch (const docdb::Error&) {
        failure = std::current_exception();
    } catch (const LocalJsonError&) {
        failure = std::current_exception();
    }
    qWarning().noquote() << QStringLiteral("Boutiques non enregistrées :") << errorText(failure);
    box->put(QStringLiteral("boutiques"), QStringList());
}

// A padlock drawn in grey on a 40×40 transparent pixmap: the shackle is a stroked, rounded
// rectangle and the body a filled one over its lower half.
QIcon lockIcon()
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x616161), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(12, 5, 16, 20), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x616161));
    p.drawRoundedRect(QRectF(7, 16, 26, 20), 4, 4);
    return QIcon(pixmap);
}

} // namespace

LoginPage::LoginPage(bool shouldDisconnect, QWidget* parent) :
    QWidget(parent),
    m_shouldDisconnect(shouldDisconnect),
    m_box(app::service<kvstore::Store>(engine::services::kKeyValue)),
    m_background(QStringLiteral(":/assets/images/bg-auth.jpg"))
{
    setObjectName(QStringLiteral("LoginPage"));
    m_outer = new QVBoxLayout(this);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("loginCard"));
    m_card->setStyleSheet(QStringLiteral("QFrame#loginCard { background: white; border-radius: 16px; }"));
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(24, 24, 24, 24);
    cardLayout->setSpacing(8);

    auto* logo = new QLabel(m_card);
    logo->setObjectName(QStringLiteral("loginLogo"));
    const QPixmap logoPixmap(QStringLiteral(":/assets/images/brand/logo-white.png"));
    if (!logoPixmap.isNull())
        logo->setPixmap(logoPixmap.scaledToHeight(40, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(logo);

    auto* heading = new QLabel(QStringLiteral("Connectez-vous à votre compte"), m_card);
    heading->setObjectName(QStringLiteral("loginHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPixelSize(20);
    heading->setFont(headingFont);
    cardLayout->addWidget(heading);

    m_form = new Form(m_card);
    // The callback stores the dial code and the number joined together; `connexion` later strips
    // the '+'.
    m_phone = MakeForm::phoneField(
        [this](const QString& dialCode, const QString& number) { m_telephone = dialCode + number; });
    m_phone->setMaxLength(formlimits::kTelephone);
    m_form->body()->addWidget(m_phone);
    FormTextField::Options password;
    password.obscureText = true;
    password.prefixIcon = lockIcon();
    password.validator = Validators::required();
    m_password = MakeForm::textField(QStringLiteral("Mot de passe"), QStringLiteral("password"), password);
    m_form->body()->addWidget(m_password);
    cardLayout->addWidget(m_form);
    // White fields would vanish on the white card: a light fill marks them.
    for (QWidget* field : { static_cast<QWidget*>(m_phone), static_cast<QWidget*>(m_password) })
        field->setStyleSheet(
            field->styleSheet().replace(QStringLiteral("background: white"), QStringLiteral("background: #f1f1ef")));

    MakeForm::ButtonOptions buttonOptions;
    buttonOptions.size = 45;
    buttonOptions.padding = 10;
    m_button = MakeForm::successBtn([this] { connexion(); }, QStringLiteral("CONNEXION"), buttonOptions, m_card);
    m_button->setObjectName(QStringLiteral("connexionButton"));
    m_button->setDefault(true);
    cardLayout->addWidget(m_button);
    // Enter in the password field clicks the button. While the button is disabled the click does
    // nothing, so Enter cannot start a second attempt.
    connect(m_password->lineEdit(), &QLineEdit::returnPressed, m_button, &QPushButton::click);

    m_outer->addWidget(m_card, 0, Qt::AlignTop);
    m_outer->addStretch(1);
    // The year comes from the engine clock, not the system clock.
    auto* footer = new QLabel(QStringLiteral("© %1 %2 · Tous droits réservés")
                                  .arg(engine::Clock::instance().now().date().year())
                                  .arg(QString::fromUtf8(deployment::kName)),
        this);
    footer->setObjectName(QStringLiteral("loginFooter"));
    footer->setTextFormat(Qt::PlainText);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
    m_outer->addWidget(footer);
    // Margins are set once here and again on each resize, because the final width is not known
    // yet.
    placeCard();

    // The sign-out task is not awaited; the constructor returns while it runs.
    if (m_shouldDisconnect)
        disconnect();
}

// Every '+' is removed and the deployment's email domain appended. Example: "+224123" becomes
// "224123@" followed by the domain.
QString LoginPage::signInAddress(const QString& telephone)
{
    QString digits = telephone;
    digits.remove(QLatin1Char('+'));
    return digits + QLatin1Char('@') + QString::fromUtf8(deployment::kEmailDomain);
}

// Known auth codes map to fixed texts. An unknown code uses the exception's message, or the
// unknown error when that message is empty. Other `std::exception`s are matched only on "keychain"
// or "KEYCHAIN" in their text. Everything else falls through to the unknown error under "Erreur".
LoginPage::FailureNotice LoginPage::noticeFor(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const auth::AuthException& e) {
        const QString& code = e.code();
        if (code == QLatin1String("keychain-error"))
            return { QStringLiteral("L'app n'a pas accès au trousseau. Ouvrez le projet dans Xcode, sélectionnez "
                                    "Runner > Signing & Capabilities, ajoutez Keychain Sharing et une équipe de "
                                    "développement, puis relancez l'app."),
                kKeychainTitle };
        if (code == QLatin1String("user-not-found"))
            return { QStringLiteral("Aucun utilisateur trouvé pour cet email."), kSignInTitle };
        if (code == QLatin1String("wrong-password"))
            return { QStringLiteral("Mot de passe incorrect fourni pour cet utilisateur."), kSignInTitle };
        if (code == QLatin1String("invalid-credential"))
            return { QStringLiteral("Les informations d'identification sont invalides."), kSignInTitle };
        if (code == QLatin1String("too-many-requests"))
            return { QStringLiteral("Trop de tentatives. Réessayez plus tard."), kSignInTitle };
        return { e.message().isEmpty() ? kUnknown : e.message(), kSignInTitle };
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (text.contains(QLatin1String("keychain")) || text.contains(QLatin1String("KEYCHAIN")))
            return { QStringLiteral("Configurez Keychain Sharing dans Xcode (Runner > Signing & Capabilities) avec "
                                    "votre équipe Apple, puis reconstruisez l'app."),
                kKeychainTitle };
    } catch (...) {
    }
    return { kUnknown, QStringLiteral("Erreur") };
}

QCoro::Task<> LoginPage::connexion()
{
    QPointer<LoginPage> self(this);
    if (!m_form->saveAndValidate())
        co_return;
    // The '+' is removed here, so `signInAddress` has none left to strip. An empty telephone or a
    // password that is empty after normalization stops with a message before the button is
    // disabled.
    QString telephone = m_telephone;
    telephone.remove(QLatin1Char('+'));
    const QString password = auth::normalizedPassword(m_password->value().toString());
    if (telephone.isEmpty() || password.isEmpty()) {
        MakeForm::errorMessage(QStringLiteral("Le numéro et le mot de passe sont obligatoires."), kSignInTitle);
        co_return;
    }
    // The button stays disabled until the attempt ends, so a second click cannot sign in twice.
    m_button->setEnabled(false);
    // A network failure only re-enables the button, when the page still exists, and shows nothing.
    try {
        co_await bridge::setDatabaseNetwork(true);
    } catch (const std::exception&) {
        if (self)
            m_button->setEnabled(true);
        co_return; // no notice: the user tries again
    }
    if (!self)
        co_return;
    // The store is copied into the coroutine so the later writes do not go through members of a
    // page that might be destroyed.
    auto box = m_box;
    LoadingScope loading(m_button);
    try {
        // "connected" is written last, so a failure at any earlier step leaves the flag unset.
        co_await signInClient().signInWithEmailAndPassword(signInAddress(telephone), password);
        if (!co_await updateUserLocalData(false))
            throw MissingUserDocument();
        co_await saveShops(box);
        // Without a company, both the company and its id stay empty when permissions are
        // initialized.
        const std::optional<docdb::Map> entreprise = Utilisateur::auth().entreprisePourPermissions();
        std::optional<QString> entrepriseId;
        if (entreprise)
            entrepriseId = idAsText(entreprise->value(QStringLiteral("id")));
        co_await RolePermissionService::instance().initialize(entreprise, entrepriseId);
        box->put(QStringLiteral("connected"), true);
    } catch (...) {
        const FailureNotice notice = noticeFor(std::current_exception());
        loading.end();
        MakeForm::errorMessage(notice.message, notice.title);
        co_return;
    }
    loading.end();
    if (!self)
        co_return;
    // Navigation happens only while the page exists and a global navigator is set.
    if (Navigator* navigator = Navigator::global())
        navigator->replaceAll(new SportHubPage);
}

// Sign-out errors are ignored, and the flag is removed in every case.
QCoro::Task<> LoginPage::disconnect()
{
    auto box = m_box;
    try {
        co_await signInClient().signOut();
    } catch (const std::exception&) {
        // Signed out locally or not, the screen is the sign-in screen: "connected" goes.
    }
    box->remove(QStringLiteral("connected"));
}

void LoginPage::placeCard()
{
    // The width class comes from the top-level window, when there is one, while the margins use
    // the page's own width. Example: a desktop page 1200 wide gets side margins of 300. Narrower
    // classes than tablet get 10 on every side.
    const int w = window() && window() != this ? window()->width() : width();
    switch (widthClass(w)) {
    case WidthClass::desktop:
        m_outer->setContentsMargins(width() / 4, 50, width() / 4, 10);
        break;
    case WidthClass::tablet:
        m_outer->setContentsMargins(width() / 5, 50, width() / 5, 10);
        break;
    default:
        m_outer->setContentsMargins(10, 10, 10, 10);
        break;
    }
}

void LoginPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void LoginPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // If the image failed to load, the page is filled with the theme's primary colour instead.
    if (m_background.isNull()) {
        painter.fillRect(rect(), QColor::fromRgba(theme::kPrimary));
        return;
    }
    // Cover: scale to fill, crop the overflow around the centre.
    const QSize scaled = m_background.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(
        (width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, m_background);
}
