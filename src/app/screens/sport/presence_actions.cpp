// The writes of the attendance page: manual arrival, departure, its cancellation, deletion.

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "models/abonnement.h"
#include "models/model_support.h"
#include "screens/sport/membre_picker_dialog.h"
#include "screens/sport/presence_page.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "widgets/loading_indicator.h"
#include "widgets/pickers.h"

namespace {

// The selected day's local date at the chosen hour and minute, seconds 0.
QDateTime aLHeure(const QDate& jour, const QTime& heure)
{
    // Rebuilding the time from hour and minute drops any seconds and milliseconds: a picked
    // 18:30:45 becomes 18:30:00 on the given day, in local time.
    return QDateTime(jour, QTime(heure.hour(), heure.minute()), Qt::LocalTime);
}

} // namespace

QCoro::Task<bool> PresencePage::aAbonnementValide(Membre membre)
{
    try {
        // One valid subscription among the member's is enough; the loop stops at the first one
        // found.
        const docdb::QuerySnapshot snapshot = co_await membre.getAbonnements().get();
        for (const docdb::DocumentSnapshot& doc : snapshot.docs())
            if (Abonnement::fromJson(doc.id(), doc.data()).isValid())
                co_return true;
    } catch (const std::exception&) {
        // An unreadable answer counts as no valid subscription: the user is asked.
    }
    co_return false;
}

QCoro::Task<> PresencePage::ajouterPresence()
{
    QPointer<PresencePage> self(this);
    const std::optional<Membre> choisi = co_await MembrePickerDialog::pick();
    // The picker can stay open a long time: the QPointer guards against the page being deleted
    // meanwhile, and the visibility check against adding after the user has left the page.
    if (!choisi || !self || !self->isVisible())
        co_return;
    const Membre membre = *choisi;
    const QString nom = membre.getFullName();

    bool valide = false;
    {
        // The scope closes before the confirmation, so the add button stops showing its loading
        // state while the question is on screen.
        LoadingScope loading(self->addButton());
        valide = co_await aAbonnementValide(membre);
    }
    if (!self)
        co_return;
    if (!valide) {
        const bool oui = co_await MessageBox::confirmed(nom
                + QStringLiteral(" n'a pas d'abonnement valide. Enregistrer quand même "
                                 "la présence ?"),
            QStringLiteral("Aucun abonnement actif"));
        if (!oui || !self)
            co_return;
    }

    const QDate jour = self->jour();
    QDateTime arrivee = modelsupport::now();
    // For today the arrival is the current instant; for an earlier day the time is asked, 08:00 by
    // default, and the arrival is that day at that time.
    if (!self->estAujourdhui()) {
        if (!self->isVisible())
            co_return;
        const std::optional<QTime> heure
            = co_await TimePickerDialog::pick(QStringLiteral("Heure d'arrivée"), QTime(8, 0));
        if (!heure || !self || !self->isVisible())
            co_return;
        arrivee = aLHeure(jour, *heure);
    }

    LoadingScope loading(self->addButton());
    try {
        // A false answer means the member is already on that day's list, reported as "Déjà pointé"
        // rather than as an error.
        const bool ajoute = co_await Presence::ajouterManuellement(arrivee, jour, membre);
        loading.end();
        if (ajoute)
            MakeForm::successMessage(nom + QStringLiteral(" a été pointé(e)."), QStringLiteral("Présence enregistrée"));
        else
            MakeForm::errorMessage(
                nom + QStringLiteral(" est déjà présent(e) sur la liste de ce jour."), QStringLiteral("Déjà pointé"));
    } catch (...) {
        // The loading state ends before either message box, on success and on failure alike, so
        // the button does not stay busy behind the message.
        loading.end();
        MakeForm::errorMessage(errorText(std::current_exception()), QStringLiteral("Erreur"));
    }
}

QCoro::Task<> PresencePage::marquerDepart(Presence presence)
{
    QPointer<PresencePage> self(this);
    // The day is copied before any await, so the departure is placed on the day shown when the
    // action started, even if the user changes day while the picker is open.
    const QDate jour = m_jour;
    QDateTime depart = modelsupport::now();
    if (!estAujourdhui()) {
        const std::optional<QTime> heure
            = co_await TimePickerDialog::pick(QStringLiteral("Heure de départ"), QTime(20, 0));
        if (!heure || !self)
            co_return;
        depart = aLHeure(jour, *heure);
    }
    // Compared in microseconds: a departure picked at 07:00 for an arrival at 08:15 is refused
    // before anything is written. A presence without an arrival time skips this check.
    if (presence.heureArrivee && modelsupport::toTimestamp(depart).micros() < presence.heureArrivee->micros()) {
        MakeForm::errorMessage(
            QStringLiteral("L'heure de départ doit être après l'heure d'arrivée."), QStringLiteral("Heure invalide"));
        co_return;
    }
    try {
        co_await presence.marquerDepart(depart);
    } catch (const std::exception&) {
        // Nothing is reported: the list keeps showing what is stored.
    }
}

QCoro::Task<> PresencePage::annulerDepart(Presence presence)
{
    try {
        co_await presence.annulerDepart();
    } catch (const std::exception&) {
        // As for the departure: the list shows what is stored.
    }
}

QCoro::Task<> PresencePage::supprimer(Presence presence)
{
    const QString texte = QStringLiteral("Retirer ") + presence.membre.getFullName()
        + QStringLiteral(" de la liste du ") + formatJour(m_jour) + QStringLiteral(" ?");
    // Nothing is deleted unless the user confirms; the question names the member and the day shown
    // when it was asked.
    if (!co_await MessageBox::confirmed(texte, QStringLiteral("Supprimer la présence")))
        co_return;
    try {
        co_await presence.supprimer();
    } catch (const std::exception&) {
        // As for the departure: the list shows what is stored.
    }
}
