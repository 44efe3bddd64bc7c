// The sale, the renewal and the deletion of subscriptions on the subscriptions page.
#include "screens/abonnement_page.h"

#include <QDialog>
#include <QPushButton>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "models/async_tools.h"
#include "models/model_support.h"
#include "models/user_action.h"
#include "online_flag.h"
#include "services/membre_carte_service.h"
#include "services/membre_fusion_service.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "utils/hex_color.h"
#include "utils/nfc_manager.h"
#include "widgets/bottom_sheet.h"
#include "widgets/loading_indicator.h"
#include "widgets/sport/abonnement_form_sheet.h"
#include "widgets/sport/abonnement_tarif_summary.h"
#include "widgets/sport/nfc_scan_sheets.h"

namespace {

const QString kGnf = QStringLiteral("GNF");

// Settings shared by the sale's bottom sheets: a maximum width of 760, a 0.92 height ratio and a
// transparent backdrop. `fullHeight` is true only for the "Modifier" form, which is presented
// directly, and false for the card wait sheet.
BottomSheet::Options sheetOptions(bool fullHeight)
{
    BottomSheet::Options options;
    options.maxWidth = 760;
    options.maxHeightRatio = 0.92;
    options.fullHeight = fullHeight;
    options.transparentBackdrop = true;
    return options;
}

// A form value for the tolerant readers.
docdb::Value valeur(const QVariant& v)
{
    // An invalid or null variant becomes an empty `docdb::Value`, so a field left blank reaches
    // the parsers as absent rather than as an empty text.
    if (!v.isValid() || v.isNull())
        return docdb::Value();
    // Only Int and LongLong keep a numeric value. Any other type goes through `toString`, so a
    // double 2.5 reaches the parser as the text "2.5".
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return docdb::Value(v.toLongLong());
    return docdb::Value(v.toString());
}

// A missing key yields an invalid QVariant, whose `toString` is empty, so absent fields read as
// "".
QString texte(const QVariantMap& values, const QString& key)
{
    return values.value(key).toString();
}

// Callers simply stop when this is false; the refusal notice comes from `MakeForm::refuse`, so no
// caller shows its own message.
bool autorise()
{
    if (MakeForm::currentUserCan(UserAction::ajouterModifierAbonnement))
        return true;
    MakeForm::refuse();
    return false;
}

// The telephone look-up runs while the save goes on; only a new sale waits for its answer.
struct Recherche {
    std::optional<Membre> membre;
    std::exception_ptr erreur;
};

// Every exception from the look-up is caught and stored, so awaiting this task never throws.
// Because QCoro tasks start at once, `handleSubscription` can start it before its other reads and
// rethrow the stored error only where it awaits the answer.
QCoro::Task<Recherche> rechercherParTelephone(QString telephone)
{
    Recherche r;
    try {
        r.membre = co_await MembreFusionService::findByTelephone(telephone);
    } catch (...) {
        r.erreur = std::current_exception();
    }
    co_return r;
}

// A confirmation of the sale, "NON" or "OK"; each answer closes the dialog. Whether it was "OK".
QCoro::Task<bool> confirmerVente(QString texte)
{
    // The flag is held by a shared pointer because the dialog keeps copies of the handlers. It
    // stays false unless "OK" runs, so a dialog closed any other way counts as a refusal.
    auto confirme = std::make_shared<bool>(false);
    // Named handlers: g++ 12 destroys a capturing lambda twice when it is a temporary of a
    // co_await expression.
    const MessageBox::Handler non = [](QDialog* dialog) { dialog->close(); };
    const MessageBox::Handler oui = [confirme](QDialog* dialog) {
        *confirme = true;
        dialog->close();
    };
    // The flag is read only after the confirm task has completed.
    co_await MessageBox::confirm(texte, non, oui, QStringLiteral("Confirmation"), QStringLiteral("OK"));
    co_return *confirme;
}

} // namespace

// The permission check comes first, then the online check; both return before any card read
// starts. The sheet first shows a card wait, then the form. The coroutine ends only after the
// sheet has closed and the card session is over.
QCoro::Task<> AbonnementPage::showAddAbonnementWidget()
{
    if (!autorise())
        co_return;
    if (!app::isOnline()) {
        MakeForm::errorMessage(QStringLiteral("L'enregistrement des abonnements nécessite un accès internet"),
            QStringLiteral("Connexion internet requise"));
        co_return;
    }
    // The page may be destroyed while this coroutine is suspended; every later use of the page
    // goes through this guard.
    QPointer<AbonnementPage> self(this);
    NfcManager& nfc = NfcManager::instance();
    // The card write waits until the sale's own card operation has ended; a save that ends later
    // (the sheet was closed while it ran) starts the write itself.
    struct EcritureDifferee {
        bool operationTerminee = false;
        std::optional<CarteAEcrire> carte;
    };
    // The flag and the pending record are shared between `differer`, which forms keep and may run
    // after this point, and the end of this coroutine. Example: a save that finishes while the
    // read is still pending stores its record, and the write happens once `read.wait()` has
    // returned. Only the last stored record is kept.
    auto ecriture = std::make_shared<EcritureDifferee>();
    const EcritureCarte differer = [ecriture](const CarteAEcrire& c) {
        if (ecriture->operationTerminee)
            ecrireCarte(c);
        else
            ecriture->carte = c;
    };

    // The read starts before the sheet opens, so its result may already be available when the
    // check after `connect` runs.
    NfcPendingRead read(nfc.readCard(NfcReadMode::subscription));
    // A programme added since the page read its list (on "Tarifs", say) is offered by this sale:
    // the list is read again while the sheet asks for the card, and the form waits for it.
    auto programmesLus = std::make_shared<asynctools::Event>();
    // The lambda is invoked at once and runs detached. The event is set even when the page is
    // gone, so a waiting form task does not wait on a destroyed page.
    [](QPointer<AbonnementPage> page, std::shared_ptr<asynctools::Event> lus) -> QCoro::Task<> {
        if (page)
            co_await page->getProgrammes();
        lus->set();
    }(self, programmesLus);
    // `montrerForme` reads this pointer by reference. Until `BottomSheet::open` returns it is
    // null, and any call before then does nothing.
    QPointer<BottomSheet> sheet;
    // Only the first of a card result or the cancel action replaces the wait content; every later
    // call returns here.
    auto formeDemandee = std::make_shared<bool>(false);
    const auto montrerForme = [self, &sheet, formeDemandee, programmesLus, differer](
                                  std::optional<Abonnement> abonnement, std::optional<Membre> membre, QString uid) {
        if (!self || !sheet || *formeDemandee)
            return;
        *formeDemandee = true;
        // The user may close the sheet while the programmes are still loading, so the page and the
        // sheet are checked again after the wait. `true` marks the member as the card's member.
        [](QPointer<AbonnementPage> page, QPointer<BottomSheet> ouverte, std::shared_ptr<asynctools::Event> lus,
            EcritureCarte ecrire, std::optional<Abonnement> a, std::optional<Membre> m, QString id) -> QCoro::Task<> {
            co_await lus->wait();
            if (!page || !ouverte || ouverte->isClosed())
                co_return;
            ouverte->setContent(
                page->createUserForm(std::move(a), std::move(m), std::move(id), std::move(ecrire), true), true);
        }(self, sheet, programmesLus, differer, std::move(abonnement), std::move(membre), std::move(uid));
    };
    // The cancel action stops the card session without waiting for it and opens an empty form.
    // With an empty uid, the save skips the card check and prepares no card write.
    auto* attente = new AbonnementScanWait([&nfc, montrerForme] {
        asynctools::detach(nfc.cancelActiveSession());
        montrerForme(std::nullopt, std::nullopt, QString());
    });
    // If opening throws, the wait widget is deleted here when no sheet was created; otherwise the
    // sheet is closed.
    try {
        sheet = BottomSheet::open(attente, sheetOptions(false));
        // The sheet is the connection's context, so the connection goes away with it. A read that
        // ends without a result leaves the wait content in place.
        QObject::connect(&read, &NfcPendingRead::done, sheet, [&read, montrerForme] {
            if (read.result())
                montrerForme(read.result()->abonnement, read.result()->membre, read.result()->uid);
        });
        // This covers a read that finished before `connect` ran, whose `done` signal would
        // otherwise be missed.
        if (read.finished() && read.result())
            montrerForme(read.result()->abonnement, read.result()->membre, read.result()->uid);
        co_await sheet->waitClosed();
    } catch (const std::exception&) {
        if (sheet)
            sheet->close();
        else
            delete attente;
    }
    // Cancelling the session and awaiting the read here, before the flag is set, keeps any card
    // write from overlapping the sale's own read.
    co_await nfc.cancelActiveSession();
    co_await read.wait();
    ecriture->operationTerminee = true;
    if (ecriture->carte)
        ecrireCarte(*ecriture->carte);
}

// `holder` is filled after construction so that the submit callback, built before the form exists,
// can reach it. Because it is a QPointer, a deleted sheet turns the callback into a no-op. The
// returned `handleSubscription` task is not awaited; it runs on its own.
AbonnementFormSheet* AbonnementPage::createUserForm(std::optional<Abonnement> abonnement, std::optional<Membre> membre,
    QString uuid, EcritureCarte ecrire, bool membreDeLaCarte)
{
    QPointer<AbonnementPage> self(this);
    auto holder = std::make_shared<QPointer<AbonnementFormSheet>>();
    const std::optional<Membre> carte = membreDeLaCarte ? membre : std::nullopt;
    auto* form = new AbonnementFormSheet(
        uuid, programmes,
        [self, holder, uuid, ecrire, carte](Form*) {
            if (self && *holder)
                self->handleSubscription(*holder, uuid, ecrire, carte);
        },
        std::move(abonnement), std::move(membre));
    *holder = form;
    return form;
}

QCoro::Task<> AbonnementPage::handleSubscription(
    QPointer<AbonnementFormSheet> sheet, QString uuid, EcritureCarte ecrire, std::optional<Membre> membreDeLaCarte)
{
    // When validation fails, the form is left as it is and no await has happened.
    if (!sheet || !sheet->form()->saveAndValidate())
        co_return;
    QPointer<AbonnementPage> self(this);
    // The renewal flag and the values are read before the first suspension, while `sheet` is known
    // to exist.
    const bool formeRenouvellement = sheet->renouvellement();
    const QVariantMap values = sheet->form()->values();
    const QString programmeId = texte(values, QStringLiteral("programme"));
    std::optional<Programme> programme;
    // The programme is taken from the page's list first; an id missing from that list is read from
    // the database below.
    for (const Programme& p : programmes) {
        if (p.id == programmeId) {
            programme = p;
            break;
        }
    }
    // The look-up starts before any await, so it overlaps the programme read and the card check.
    QCoro::Task<Recherche> recherche = rechercherParTelephone(texte(values, QStringLiteral("telephone")));
    // The submit button shows loading. `end()` is called before each dialog or message so the
    // button is not left busy behind them.
    LoadingScope loading(sheet->submitButton());
    std::optional<CarteAEcrire> aEcrire;
    try {
        // An empty id skips the read. A missing or empty document leaves `programme` unset, which
        // leads to the "Choisissez une formule." message.
        if (!programme && !programmeId.isEmpty()) {
            const docdb::DocumentSnapshot doc = co_await Programme::find(programmeId).get();
            if (doc.exists() && !doc.data().empty())
                programme = Programme::fromJson(doc.id(), doc.data());
        }
        if (!programme) {
            loading.end();
            MakeForm::errorMessage(QStringLiteral("Choisissez une formule."), QStringLiteral("Programme"));
            co_return;
        }
        // The running subscription on the card decides between renewal and new sale. The form's
        // own renewal flag only adds the extra confirmation.
        std::optional<Abonnement> enCours;
        if (!uuid.isEmpty())
            enCours = co_await Abonnement::checkCardNumber(uuid);

        const qint64 quantite = SportTarifService::parseQuantite(valeur(values.value(QStringLiteral("duree"))));
        // A renewal is billed no registration fee. A new sale bills what `fraisFacture` derives
        // from the form's fee and the programme.
        const qint64 frais = enCours
            ? 0
            : AbonnementFormSheet::fraisFacture(
                SportTarifService::parseMontant(valeur(values.value(QStringLiteral("frais_inscription")))), *programme);
        // For a renewal, the start date is derived from the running subscription's end date; for a
        // new sale, no date is passed.
        const QDateTime debut = SportTarifService::debutEffectif(
            enCours ? std::optional<QDateTime>(enCours->endDate.toDateTime()) : std::nullopt);
        const AbonnementTarifCalcule tarif = SportTarifService::calculer(debut, frais, *programme, quantite,
            SportTarifService::parseRemise(valeur(values.value(QStringLiteral("remise_type")))),
            SportTarifService::parseMontant(valeur(values.value(QStringLiteral("remise_valeur")))));
        // A card record is prepared only when there is a card uid. Its end date is the computed
        // tariff's end.
        if (!uuid.isEmpty())
            aEcrire = CarteAEcrire { tarif.fin(), texte(values, QStringLiteral("nom")),
                texte(values, QStringLiteral("prenom")), texte(values, QStringLiteral("telephone")), uuid };

        if (!enCours) {
            // The form showed a renewal, without a fee: nothing is written before the user agrees
            // to the new sale's total.
            std::optional<LoadingScope> reprise;
            // The form showed a renewal, but no running subscription was found. A refusal closes
            // the sheet before anything is written. `reprise` restarts the loading state, or gets
            // null when the sheet is already gone.
            if (formeRenouvellement) {
                loading.end();
                if (!co_await confirmNouvelAbonnement(tarif)) {
                    BottomSheet::closeFrom(sheet);
                    co_return;
                }
                reprise.emplace(sheet ? sheet->submitButton() : nullptr);
            }
            // An error from the look-up is rethrown into the catch below, which shows it as
            // "Erreur".
            const Recherche trouve = co_await std::move(recherche);
            if (trouve.erreur)
                std::rethrow_exception(trouve.erreur);
            // A false result means a card conflict whose message has already been shown. The sheet
            // stays open, and no card write or refresh happens.
            if (!co_await createNewSubscription(values, uuid, *programme, tarif, trouve.membre, membreDeLaCarte))
                co_return;
        } else {
            // For a renewal, a refusal closes the sheet with nothing written.
            loading.end();
            const bool confirme = co_await confirmSave(*enCours, tarif);
            if (!confirme) {
                BottomSheet::closeFrom(sheet);
                co_return;
            }
            LoadingScope again(sheet ? sheet->submitButton() : nullptr);
            co_await handleExistingSubscription(*enCours, values, *programme, tarif);
        }
    } catch (...) {
        loading.end();
        MakeForm::errorMessage(errorText(std::current_exception()), QStringLiteral("Erreur"));
        co_return;
    }
    loading.end();
    // Handed over before the sheet closes: a sale starts the write once its card operation ended.
    if (aEcrire && ecrire)
        ecrire(*aEcrire);
    // The list is refreshed only if the page still exists. The success message shows either way.
    BottomSheet::closeFrom(sheet);
    if (self)
        self->refreshList();
    MakeForm::successMessage(QStringLiteral("Abonnement enregistré."), QStringLiteral("Succès"));
}

// The text gives the time left, the added duration, the period label, the total in GNF and the new
// end date. The discount part appears only when its amount is at least 1.
QCoro::Task<bool> AbonnementPage::confirmSave(Abonnement abonnement, AbonnementTarifCalcule tarif)
{
    QString texte = QStringLiteral("Abonnement en cours (fin dans ")
        + calculerDifferenceDates(abonnement.endDate.toDateTime()) + QStringLiteral("). Ajouter ")
        + tarif.libelleDuree() + QStringLiteral(" (") + SportTarifService::label(tarif.typePeriode())
        + QStringLiteral(") pour ") + moneyFormat(tarif.montantTotal(), kGnf);
    if (tarif.remiseMontant() >= 1)
        texte += QStringLiteral(" (remise ") + tarif.libelleRemise() + QStringLiteral(")");
    texte += QStringLiteral(". Nouvelle date de fin : ") + AbonnementTarifSummary::dateLongue(tarif.fin())
        + QStringLiteral(".");
    return confirmerVente(texte);
}

// This text states that the registration fee is included in the total.
QCoro::Task<bool> AbonnementPage::confirmNouvelAbonnement(AbonnementTarifCalcule tarif)
{
    return confirmerVente(QStringLiteral("L'abonnement de cette carte a pris fin. Nouvel abonnement : ")
        + tarif.libelleDuree() + QStringLiteral(" (") + SportTarifService::label(tarif.typePeriode())
        + QStringLiteral(") pour ") + moneyFormat(tarif.montantTotal(), kGnf)
        + QStringLiteral(", frais d’inscription de ") + moneyFormat(tarif.fraisInscription(), kGnf)
        + QStringLiteral(" compris. Date de fin : ") + AbonnementTarifSummary::dateLongue(tarif.fin())
        + QStringLiteral("."));
}

// A single update of the running subscription with the renewal data and the chosen payment method.
// Neither the member document nor the card is touched here.
QCoro::Task<> AbonnementPage::handleExistingSubscription(
    Abonnement abonnement, QVariantMap values, Programme programme, AbonnementTarifCalcule tarif)
{
    co_await abonnement.update(
        SportTarifService::donneesRenouvellement(tarif, programme, texte(values, QStringLiteral("moyenPaiement"))));
}

// The member is chosen in this order: the look-up answer that was passed in, then a new look-up by
// telephone, then the card's member when there is a card. If none is found, a new member is
// created. Returns false only after a card conflict message has been shown.
QCoro::Task<bool> AbonnementPage::createNewSubscription(QVariantMap values, QString uuid, Programme programme,
    AbonnementTarifCalcule tarif, std::optional<Membre> membre, std::optional<Membre> membreDeLaCarte)
{
    const QString prenom = texte(values, QStringLiteral("prenom"));
    const QString nom = texte(values, QStringLiteral("nom"));
    const QString telephone = texte(values, QStringLiteral("telephone"));
    docdb::Map membreMap {
        { QStringLiteral("prenom"), prenom },
        { QStringLiteral("nom"), nom },
        { QStringLiteral("telephone"), telephone },
        { QStringLiteral("adresse"), texte(values, QStringLiteral("adresse")) },
        { QStringLiteral("frais_inscription"), tarif.fraisInscription() },
    };
    // `card_uuid` is set only when the sale has a card, so a sale without a card creates a member
    // without one.
    if (!uuid.isEmpty())
        membreMap.insert(QStringLiteral("card_uuid"), uuid);
    if (!membre)
        membre = co_await MembreFusionService::findByTelephone(telephone);
    // Nobody under this telephone, but the card has its member: the sale is that member's, whose
    // telephone the form corrected.
    if (!membre && !uuid.isEmpty())
        membre = membreDeLaCarte;
    // The member's write and the subscription are committed together: a refusal leaves neither.
    auto db = modelsupport::db();
    docdb::WriteBatch ecritures = db->batch();
    QString membreId;
    try {
        // The new member's document id is generated locally, before any write. The empty second
        // argument means the card may belong to no member at all.
        if (!membre) {
            // A new member never takes a card that another member holds.
            if (!uuid.isEmpty())
                co_await MembreCarteService::verifierCarteDisponible(uuid, QString());
            const docdb::DocumentReference ref = db->collection(Membre::kCollection).doc();
            ecritures.set(ref, Membre::champsCreation(membreMap));
            membreId = ref.id();
        } else {
            // A member receiving a different card gets the card transfer writes added to the same
            // batch. With the same card, only the fields below are updated.
            if (!uuid.isEmpty() && uuid != membre->cardUuid.value_or(QString()))
                ecritures = co_await MembreCarteService::preparerRemplacement(std::move(ecritures), *membre, uuid);
            // `telephone_normalise` and `search_terme` are recomputed because the form may have
            // changed the name or the telephone.
            const docdb::Map miseAJour {
                { QStringLiteral("prenom"), prenom },
                { QStringLiteral("nom"), nom },
                { QStringLiteral("telephone"), telephone },
                { QStringLiteral("adresse"), texte(values, QStringLiteral("adresse")) },
                { QStringLiteral("telephone_normalise"), Membre::normaliserTelephone(telephone) },
                { QStringLiteral("search_terme"), modelsupport::memberSearchTerms(prenom, nom, telephone) },
            };
            ecritures.update(Membre::find(membre->id), Membre::champsMiseAJour(miseAJour));
            membreId = membre->id;
        }
    } catch (const MembreCarteException& e) {
        MakeForm::errorMessage(e.message(), QStringLiteral("Carte"));
        co_return false;
    }
    // The member id is added so that the subscription data built from `membreMap` refers to the
    // member, new or existing.
    membreMap.insert(QStringLiteral("id"), membreId);
    co_await Abonnement::create(SportTarifService::donneesAbonnement(membreMap,
                                    texte(values, QStringLiteral("moyenPaiement")), programme.toJson(), tarif),
        std::move(ecritures));
    co_return true;
}

// The record is copied into a detached coroutine, so it outlives the caller's reference.
void AbonnementPage::ecrireCarte(const CarteAEcrire& carte)
{
    [](CarteAEcrire c) -> QCoro::Task<> {
        co_await inscrireMembreSurCarte(c.fin, c.nom, c.prenom, c.telephone, c.uid); // nothing is shown either way
    }(carte);
}

// The row is copied before the first suspension, so the caller's row may go away. A member without
// a card uid gets no form. The card member flag is left false.
QCoro::Task<> AbonnementPage::updateAbonnement(const Abonnement& ligne)
{
    const Abonnement abonnement = ligne;
    if (!autorise())
        co_return;
    const QString uuid = abonnement.membre.cardUuid.value_or(QString());
    if (uuid.isEmpty())
        co_return;
    // No card read here: the write after saving starts at once.
    AbonnementFormSheet* form = createUserForm(abonnement, abonnement.membre, uuid, &AbonnementPage::ecrireCarte);
    // If presenting throws, the form is deleted here.
    try {
        co_await BottomSheet::present(form, sheetOptions(true));
    } catch (const std::exception&) {
        delete form;
    }
}

// The "oui" handler starts a detached deletion. The dialog is closed, and the list refreshed,
// after the removal whether it succeeded or not; a failure also shows "Erreur". The QPointers skip
// a dialog or page that is already gone.
QCoro::Task<> AbonnementPage::confirmDeleteAbonnement(const Abonnement& ligne)
{
    const Abonnement abonnement = ligne;
    if (!autorise())
        co_return;
    QPointer<AbonnementPage> self(this);
    const MessageBox::Handler non = [](QDialog* dialog) { dialog->close(); };
    const MessageBox::Handler oui = [self, abonnement](QDialog* dialog) {
        [](Abonnement a, QPointer<QDialog> d, QPointer<AbonnementPage> page) -> QCoro::Task<> {
            try {
                co_await a.remove();
            } catch (...) {
                MakeForm::errorMessage(errorText(std::current_exception()), QStringLiteral("Erreur"));
            }
            if (d)
                d->close();
            if (page)
                page->refreshList();
        }(abonnement, QPointer<QDialog>(dialog), self);
    };
    co_await MessageBox::confirm(
        QStringLiteral("Êtes-vous sûr de vouloir supprimer cet abonnement ? Cette action est irréversible."), non, oui,
        QStringLiteral("Supprimer l'abonnement"));
}
