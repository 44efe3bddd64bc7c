// The account form of the accounts screen: editing a user, and creating a sign-in account with
// its user document.
#include "screens/utilisateur_page.h"

#include <QDateTime>
#include <QPushButton>
#include <QRandomGenerator>

#include "app_services.h"
#include "engine/service_names.h"
#include "models/model_support.h"
#include "models/user_action.h"
#include "platform/auth/auth.h"
#include "platform/auth/password_rule.h"
#include "platform_bridge.h"
#include "request/request.h"
#include "screens/auth/login_page.h"
#include "utils/form_builder.h"
#include "widgets/bottom_sheet.h"
#include "widgets/loading_indicator.h"
#include "widgets/users/utilisateur_form_sheet.h"
#include "widgets/users/utilisateur_texts.h"

namespace {

// Title shared by the creation errors below.
const QString kCreationTitle = QStringLiteral("Erreur de création de compte");

// The right to manage users; checked when the form opens and again on submit.
bool mayAddUsers()
{
    return MakeForm::currentUserCan(UserAction::gererLesUtilisateurs);
}

// The document of a new account, in the order the other clients write it, then its search terms.
// Read before the sign-in account is made: without a signed-in user's copy nothing is created.
docdb::Map newUserDocument(const Boutique& boutique, const QString& nom, const QString& code, const QString& telephone,
    const QString& email, const QString& role)
{
    const Utilisateur current = Utilisateur::auth();
    const std::optional<docdb::Map> entreprise = current.entreprisePourPermissions();
    // The enterprise comes from the signed-in user's permissions when present, otherwise from the
    // shop; is_root is true only for the Administrateur role.
    return {
        { QStringLiteral("boutique"), boutique.toJson(false) },
        { QStringLiteral("nom"), nom },
        { QStringLiteral("entreprise"), entreprise ? *entreprise : boutique.entreprise },
        { QStringLiteral("code"), code },
        { QStringLiteral("telephone"), telephone },
        { QStringLiteral("email"), email },
        { QStringLiteral("role"), role },
        { QStringLiteral("status"), true },
        { QStringLiteral("is_root"), role == utilisateurtexts::kAdministrateur },
        { QStringLiteral("signup_date"), modelsupport::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) },
        { QStringLiteral("subscription_type"), subscriptionTypeName(current.subscriptionType) },
        { QStringLiteral("search_terme"), Utilisateur::searchTermsFor(nom, telephone) },
    };
}

} // namespace

// Editing needs a user the current user may manage, creation the manage right; a refusal shows a
// message and returns null. m_pickedRole starts from the edited user's role and follows the
// sheet's choices.
BottomSheet* UtilisateurPage::showAddUtilisateurWidget(std::optional<Utilisateur> utilisateur, bool update)
{
    if (update ? !(utilisateur && mayManage(*utilisateur)) : !mayAddUsers()) {
        MakeForm::refuse();
        return nullptr;
    }
    m_pickedRole = utilisateur ? utilisateur->role : std::nullopt;
    UtilisateurFormSheet::Options options;
    options.utilisateur = utilisateur;
    options.update = update;
    options.roles = m_roleNames;
    // The sheet offers Administrateur only to root users; submitForm checks this again.
    options.administrateurOffered = currentUserIsRoot();
    QPointer<UtilisateurPage> self(this);
    UtilisateurFormSheet::Handlers handlers;
    handlers.onRolePicked = [self](const QString& role) {
        if (self)
            self->m_pickedRole = role;
    };
    handlers.onSubmit = [self, utilisateur, update](
                            UtilisateurFormSheet* sheet, const QVariantMap& values, const QString& fullNumber) {
        if (self)
            self->submitForm(values, fullNumber, update, utilisateur, sheet);
    };
    BottomSheet::Options sheetOptions;
    sheetOptions.maxWidth = 640;
    sheetOptions.maxHeightRatio = 0.92;
    return BottomSheet::open(new UtilisateurFormSheet(options, handlers), sheetOptions);
}

// Rights are checked again because they can change while the sheet is open. The '+' is dropped
// before the sign-in address is made, e.g. "+33612345678" becomes "33612345678". An update runs
// once; a creation that meets an address already in use deletes that sign-in account and tries
// again.
QCoro::Task<bool> UtilisateurPage::submitForm(QVariantMap values, QString fullNumber, bool update,
    std::optional<Utilisateur> utilisateur, QPointer<UtilisateurFormSheet> sheet)
{
    const QString role = values.value(QStringLiteral("role")).toString();
    bool allowed = update ? utilisateur && mayManage(*utilisateur) : mayAddUsers();
    // "Administrateur" makes a root account: only a root user gives it.
    if (role == utilisateurtexts::kAdministrateur && !currentUserIsRoot())
        allowed = false;
    if (!allowed) {
        MakeForm::refuse();
        co_return false;
    }
    const Boutique boutique = m_boutique;
    const QString nom = values.value(QStringLiteral("nom")).toString();
    QString telephone = fullNumber;
    telephone.remove(QLatin1Char('+'));
    const QString address = LoginPage::signInAddress(telephone);

    for (int attempt = 0;; ++attempt) {
        std::optional<QString> authCode;
        bool failed = false;
        {
            // The scope lives only for this block, so it ends before any message or retry.
            LoadingScope loading(sheet ? sheet->saveButton() : nullptr);
            try {
                if (update) {
                    // Only these fields change; the stored phone number stays and feeds the search
                    // terms.
                    const docdb::Map changes {
                        { QStringLiteral("nom"), nom },
                        { QStringLiteral("role"), role },
                        { QStringLiteral("boutique"), boutique.toJson(false) },
                        { QStringLiteral("is_root"), role == utilisateurtexts::kAdministrateur },
                        { QStringLiteral("search_terme"), Utilisateur::searchTermsFor(nom, utilisateur->telephone) },
                    };
                    co_await utilisateur->update(changes);
                } else {
                    const docdb::Map document
                        = newUserDocument(boutique, nom, generateUniqueCode(), telephone, address, role);
                    const QString password
                        = auth::normalizedPassword(values.value(QStringLiteral("password")).toString());
                    co_await bridge::setDatabaseNetwork(true);
                    auth::Auth& creator = createUserApp();
                    const auth::User account = co_await creator.createUserWithEmailAndPassword(address, password);
                    // The user document is stored under the new account's uid.
                    co_await Utilisateur::create(document, account.uid);
                }
            } catch (const auth::AuthException& e) {
                // Auth failures keep their code for the choice below; any other failure only sets
                // failed.
                authCode = e.code();
            } catch (...) {
                failed = true;
            }
        }
        if (!authCode && !failed) {
            BottomSheet::closeFrom(sheet);
            if (update)
                MakeForm::successMessage(QStringLiteral("Utilisateur mis à jour avec succès"),
                    QStringLiteral("Opération effectuée avec succès"));
            else
                MakeForm::successMessage(QStringLiteral("Utilisateur ajouté avec succès"),
                    QStringLiteral("Opération effectuée avec succès"));
            co_return true;
        }
        if (authCode == auth::codes::kWeakPassword) {
            MakeForm::errorMessage(QStringLiteral("Le mot de passe fourni est trop faible."), kCreationTitle);
            co_return false;
        }
        // Every other failure, and any failure of an update, ends with the generic message.
        if (authCode != auth::codes::kEmailAlreadyInUse || update) {
            MakeForm::errorMessage(QStringLiteral("Une erreur inconnue s'est produite."), QStringLiteral("Erreur"));
            co_return false;
        }
        // The address belongs to a sign-in account left without its user: it goes first.
        bool removed = false;
        try {
            removed = co_await deleteUser(address);
        } catch (...) {
            co_return false; // neither API could be asked; nothing more to say
        }
        // Stops when nothing was removed or the retries are spent: after attempt 0 and a
        // successful deletion, 0 < kCreationRetries loops again.
        if (!removed || attempt >= kCreationRetries) {
            MakeForm::errorMessage(QStringLiteral("Un compte existe déjà pour ce téléphone."), kCreationTitle);
            co_return false;
        }
    }
}

// Asks the web API first, and its answer decides unless it threw; only then the functions endpoint
// is asked. Only status 200 counts as removed.
QCoro::Task<bool> UtilisateurPage::deleteUser(QString address)
{
    // The address is passed through pathSegment before it enters the path.
    const QString path = QStringLiteral("user/") + ApiService::pathSegment(address);
    bool webFailed = false;
    bool removed = false;
    try {
        ApiService web;
        const ApiResponse answer = co_await web.delete_(QLatin1Char('/') + path);
        removed = answer.statusCode == 200;
    } catch (const std::exception&) {
        webFailed = true;
    }
    if (!webFailed)
        co_return removed;
    HttpClient functions = HttpClient::functionsApi();
    const ApiResponse answer = co_await functions.deleteResource(path);
    co_return answer.statusCode == 200;
}

auth::Auth& UtilisateurPage::createUserApp()
{
    return app::service<auth::AuthService>(engine::services::kAuth)->instance(auth::kCreateUserInstance);
}

QString UtilisateurPage::generateUniqueCode()
{
    // A number from 0 to 999999, zero-padded to six digits: 4217 gives "004217".
    return QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
}
