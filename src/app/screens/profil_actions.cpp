/*
 * The profile page's actions: loading the signed-in user's document, saving the name, changing the
 * password and switching the language. Each coroutine holds a QPointer to the page across its
 * waits and stops when the page is gone. Failed reads and writes end without a notice, except
 * authentication errors and a failed locale save, which show an error message. lireUtilisateur
 * serves both the first load and the reread after a name change.
 */
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app_services.h"
#include "engine/service_names.h"
#include "localization.h"
#include "platform/auth/auth.h"
#include "platform/auth/password_rule.h"
#include "platform/kvstore/store.h"
#include "screens/profil_page.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/loading_indicator.h"

namespace {

const QString kSucces = QStringLiteral("Opération effectuée avec succès");

// The signed-in user's document; failures of the read reach the caller.
QCoro::Task<std::optional<Utilisateur>> lireUtilisateur()
{
    // Without a signed-in account the answer is none rather than a failure.
    const auto service = app::service<auth::AuthService>(engine::services::kAuth);
    const std::optional<auth::User> account = service->instance().currentUser();
    if (!account)
        co_return std::nullopt;
    const docdb::DocumentSnapshot doc = co_await Utilisateur::find(account->uid).get();
    // A missing document or one with no data counts as no user, not as an error.
    if (!doc.exists() || doc.data().empty())
        co_return std::nullopt;
    co_return Utilisateur::fromJson(doc.id(), doc.data());
}

} // namespace

// Builds the content on the first successful load only, since m_panels is null until then, and
// fills the header on each load; with a failure or no user the progress page stays.
QCoro::Task<> ProfilPage::_loadUser()
{
    QPointer<ProfilPage> self(this);
    std::optional<Utilisateur> lu;
    try {
        lu = co_await lireUtilisateur();
    } catch (const std::exception&) {
        co_return; // the progress indicator stays
    }
    if (!self || !lu)
        co_return;
    m_utilisateur = std::move(lu);
    if (!m_panels)
        buildContent();
    showUser();
}

QCoro::Task<> ProfilPage::saveName()
{
    QPointer<ProfilPage> self(this);
    // Stops when no user has been loaded or the name form does not validate.
    if (!m_utilisateur || !m_infoForm->saveAndValidate())
        co_return;
    // The user is copied before the waits, so the update targets the document that was shown when
    // saving began.
    const Utilisateur user = *m_utilisateur;
    const QString nom = m_infoForm->value(QStringLiteral("nom")).toString();
    std::optional<Utilisateur> relu;
    try {
        // The accounts search looks the user up by these terms.
        docdb::Map champs { { QStringLiteral("nom"), nom },
            { QStringLiteral("search_terme"), Utilisateur::searchTermsFor(nom, user.telephone) } };
        // Writes the document, then runs updateUserLocalData, then reads the document again; a
        // failure at any step skips the ones after it.
        co_await user.update(std::move(champs));
        co_await updateUserLocalData(false);
        relu = co_await lireUtilisateur();
    } catch (const std::exception&) {
        co_return; // stops where it failed, without a notice; nothing is undone
    }
    if (!self)
        co_return;
    // A reread that finds no document keeps the copy already shown; the success message appears
    // either way.
    if (relu) {
        m_utilisateur = std::move(relu);
        showUser();
    }
    MakeForm::successMessage(QStringLiteral("Information de l'utilisateur mise à jour"), kSucces);
}

QCoro::Task<> ProfilPage::savePassword()
{
    if (!m_passwordForm->saveAndValidate())
        co_return;
    // Trimmed as the sign-in trims: a password kept with its spaces could never be used.
    const QString actuel
        = auth::normalizedPassword(m_passwordForm->value(QStringLiteral("current_password")).toString());
    const QString nouveau = auth::normalizedPassword(m_passwordForm->value(QStringLiteral("password")).toString());
    const QString confirmation
        = auth::normalizedPassword(m_passwordForm->value(QStringLiteral("password_confirmation")).toString());
    // A mismatch clears all three fields, the current password included.
    if (nouveau != confirmation) {
        MakeForm::errorMessage(
            QStringLiteral("Vos mots de passe ne correspondent pas"), QStringLiteral("Mot de passe invalide"));
        clearPasswords();
        co_return;
    }
    const auto service = app::service<auth::AuthService>(engine::services::kAuth);
    auth::Auth& client = service->instance();
    // The indicator covers the reauthentication only; it is ended before the password update is
    // sent, and again in each failure path.
    LoadingScope loading(m_savePassword);
    try {
        const std::optional<auth::User> account = client.currentUser();
        // No signed-in account goes through the same error notice as any other authentication
        // failure.
        if (!account)
            throw auth::AuthException(auth::codes::kNoCurrentUser);
        // The account is checked again with its email and the current password before the new
        // password is sent.
        co_await client.reauthenticateWithCredential(account->email, actuel);
        loading.end();
        co_await client.updatePassword(nouveau);
    } catch (const auth::AuthException& e) {
        loading.end();
        // Falls back to a generic text when the authentication error has no message.
        MakeForm::errorMessage(
            e.message().isEmpty() ? QStringLiteral("Impossible de changer le mot de passe") : e.message(),
            QStringLiteral("Erreur"));
        co_return;
    } catch (const std::exception&) {
        loading.end();
        co_return;
    }
    MakeForm::successMessage(QStringLiteral("Mot de passe mis à jour"), kSucces);
}

// Empties every text field of the password form; other field kinds are left as they are.
void ProfilPage::clearPasswords()
{
    for (FormField* field : m_passwordForm->fields()) {
        if (auto* text = qobject_cast<FormTextField*>(field))
            text->lineEdit()->clear();
    }
}

// English gives "en_US" and any other language gives "fr_FR"; for example a German locale applies
// the French catalogues.
void ProfilPage::_changeLanguage(const QLocale& locale)
{
    const QString name = locale.language() == QLocale::English ? QStringLiteral("en_US") : QStringLiteral("fr_FR");
    // Installing the catalogues sends every widget the language change.
    localization::setAppliedLocale(name);
    localization::installToolkitTranslations(name);
    QLocale::setDefault(QLocale(name));
    try {
        // The choice is kept under "locale"; a failure here still leaves the language applied for
        // the current run.
        m_storage->put(QStringLiteral("locale"), name);
    } catch (const std::exception&) {
        // Applied for this run only: saying it was saved would be untrue.
        MakeForm::errorMessage(errorText(std::current_exception()), QStringLiteral("Erreur"));
        // Both paths refresh the marks of the language choices.
        showLanguage();
        return;
    }
    MakeForm::successMessage(QStringLiteral("Langue enregistrée"), QStringLiteral("Succès"));
    showLanguage();
}
