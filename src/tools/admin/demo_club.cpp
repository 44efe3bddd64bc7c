/*
 * Builds a deterministic demo club and writes it in a single database batch. A seeded generator
 * picks names, districts, cards, discounts, payment methods and dates from fixed pools. The build
 * runs in order: it claims two staff accounts, then stages the staff, the roles and the
 * programmes, then the members in memory. A sell lambda then creates each subscription and updates
 * the member's counters and the summary. After that the member documents are staged with their
 * subscription counts, and presences are generated for active members over the last 31 days. The
 * batch is committed last, so the generator's draw order and the staging order both shape the
 * result.
 */
#include "demo_club.h"

#include <QRandomGenerator>
#include <QStringList>
#include <array>
#include <vector>

#include "admin_error.h"
#include "club_setup.h"
#include "models/abonnement.h"
#include "models/membre.h"
#include "models/model_support.h"
#include "models/presence.h"
#include "models/programme.h"
#include "models/utilisateur.h"
#include "platform/auth/auth.h"
#include "platform/docdb/docdb.h"
#include "services/sport_tarif_service.h"

namespace admin {

namespace {

// Pools for the generator. Each draw uses rng.bounded over std::size of the array, so adding
// entries changes every later draw for the same seed.
const char* const kPrenoms[] = { "Mamadou", "Fatoumata", "Ibrahima", "Mariama", "Alpha", "Aïssatou", "Ousmane",
    "Kadiatou", "Sékou", "Hawa", "Abdoulaye", "Fanta", "Mohamed", "Aminata", "Thierno", "Djénabou", "Lansana",
    "Mabinty", "Boubacar", "Nènè", "Moussa", "Saran", "Amadou", "Binta" };
const char* const kNoms[] = { "Diallo", "Barry", "Bah", "Camara", "Sylla", "Soumah", "Touré", "Condé", "Keïta",
    "Kouyaté", "Baldé", "Sow", "Cissé", "Kaba", "Fofana", "Bangoura", "Traoré", "Doumbouya", "Konaté", "Millimono" };
const char* const kQuartiers[]
    = { "Kaloum", "Dixinn", "Matam", "Ratoma", "Matoto", "Kipé", "Nongo", "Lambanyi", "Taouyah", "Cosa" };
const char* const kPaiements[] = { "Cash", "Orange Money", "MoMo", "Carte bancaire" };

// prix and frais are whole amounts passed unchanged to the tariff service and to the stored
// documents.
struct ProgrammeSpec {
    const char* nom;
    const char* type;
    qint64 prix;
    qint64 frais;
};

// Order matters: index 0 is the daily programme and index 1 the weekly one, and indices 2 to 4 are
// the monthly ones picked at random when subscriptions are sold.
const ProgrammeSpec kProgrammes[] = {
    { "Séance libre", "Journalier", 10000, 0 },
    { "Semaine découverte", "Hebdomadaire", 50000, 0 },
    { "Musculation", "Mensuel", 150000, 40000 },
    { "Fitness et cardio", "Mensuel", 200000, 40000 },
    { "Boxe", "Mensuel", 180000, 40000 },
};

// The in-memory state of a member during the build. Its document is staged only after every
// subscription is sold, so it can carry the final count.
struct DemoMembre {
    Membre membre;
    docdb::Map document;
    qint64 nombreAbonnements = 0;
    bool actif = false; // has a running subscription
};

// Seven random bytes, each printed as two lowercase hex digits with zero padding, so the id is
// always 14 characters; bytes 5 and 171 give "05ab".
QString cardUuid(QRandomGenerator& rng)
{
    QString uid;
    for (int i = 0; i < 7; ++i)
        uid += QStringLiteral("%1").arg(rng.bounded(256), 2, 16, QLatin1Char('0'));
    return uid;
}

docdb::Timestamp at(const QDateTime& local)
{
    return modelsupport::toTimestamp(local);
}

} // namespace

// Each arg call fills the lowest-numbered marker that is still left, so the calls must stay in the
// order %1 to %10.
QString describeDemo(const DemoSummary& s)
{
    return QStringLiteral("Club de démonstration chargé : %1 programmes, %2 membres (%3 avec carte), %4 abonnements "
                          "(%5 actifs, dont %6 finissant dans les 7 jours, %7 expirés, %8 renouvelés), %9 présences "
                          "dont %10 aujourd'hui.")
        .arg(s.programmes)
        .arg(s.membres)
        .arg(s.membresAvecCarte)
        .arg(s.abonnements)
        .arg(s.abonnementsActifs)
        .arg(s.abonnementsFinissantBientot)
        .arg(s.abonnementsExpires)
        .arg(s.renouvellements)
        .arg(s.presences)
        .arg(s.presencesAujourdhui);
}

// readClub fails when there is no club. The member query stops at one document, since any member
// at all is enough to refuse.
QCoro::Task<Club> checkDemo(std::shared_ptr<docdb::Firestore> db, DemoOptions options)
{
    auto readTask = readClub(db);
    const Club club = co_await readTask;
    auto existing = db->collection(Membre::kCollection).limit(1).get();
    const docdb::QuerySnapshot already = co_await existing;
    if (!already.empty())
        throw AdminError(Exit::alreadyDone,
            QStringLiteral("Ce club a déjà des membres : le club de démonstration n'est pas chargé."));
    // Both demo numbers are looked up by their sign-in address; the refusal shows the number
    // without its first three characters.
    const QStringList telephones { options.caissierTelephone, options.managerTelephone };
    for (const QString& telephone : telephones) {
        auto user = db->collection(Utilisateur::kCollection)
                        .where(QStringLiteral("email"), "==", signInAddress(telephone))
                        .limit(1)
                        .get();
        const docdb::QuerySnapshot taken = co_await user;
        if (!taken.empty())
            throw AdminError(Exit::alreadyDone,
                QStringLiteral("Le numéro %1 est déjà celui d'un utilisateur du club : le club de démonstration "
                               "n'est pas chargé.")
                    .arg(telephone.mid(3)));
    }
    co_return club;
}

QCoro::Task<DemoSummary> loadDemo(
    std::shared_ptr<docdb::Firestore> db, auth::AuthService& accounts, QString password, DemoOptions options)
{
    auto check = checkDemo(db, options);
    const Club club = co_await check;

    DemoSummary summary;
    // A fixed seed makes the same members, cards and choices each run; only the dates move with
    // the engine clock read just below.
    QRandomGenerator rng(options.seed);
    const QDateTime now = modelsupport::now();
    const QDate today = now.date();
    const qint64 todayKey = Abonnement::dayKeyToday();
    const qint64 in7Key = Abonnement::dayKeyIn7Days();
    // The enterprise and its id are merged into programmes, members, subscriptions and manual
    // presences; staff documents get the club through userDocument instead.
    const docdb::Map stamp { { QStringLiteral("entreprise"), club.entreprise },
        { QStringLiteral("entreprise_id"), club.entreprise.value(QStringLiteral("id")) } };
    auto stamped = [&](docdb::Map map) {
        modelsupport::mergeInto(map, stamp);
        return map;
    };

    // Accounts first: their user documents go in the batch with the rest, and a rerun after an
    // interruption takes over an account that has none.
    reach(options.beforeStep, QStringLiteral("caissier"));
    // Both accounts are awaited one after the other, and each is preceded by a step-hook call
    // naming the step about to run.
    auto caissier = claimAccount(db, accounts, signInAddress(options.caissierTelephone), password);
    const auth::User caissierAccount = co_await caissier;
    reach(options.beforeStep, QStringLiteral("manager"));
    auto manager = claimAccount(db, accounts, signInAddress(options.managerTelephone), password);
    const auth::User managerAccount = co_await manager;
    summary.caissierEmail = caissierAccount.email;
    summary.managerEmail = managerAccount.email;

    // Everything from here to the commit is only staged in this batch; the database is unchanged
    // until the batch is committed.
    docdb::WriteBatch batch = db->batch();
    const auto addStaff
        = [&](const auth::User& account, const QString& nom, const QString& telephone, const QString& role) {
              batch.set(db->collection(Utilisateur::kCollection).doc(account.uid),
                  userDocument(club, nom, telephone, account.email, role, newCode()));
          };
    addStaff(caissierAccount, QStringLiteral("Awa Camara"), options.caissierTelephone, QStringLiteral("Caissier"));
    addStaff(managerAccount, QStringLiteral("Mamadou Diallo"), options.managerTelephone, QStringLiteral("Manager"));
    // Missing roles are staged in the same batch, so they are committed or lost together with the
    // demo.
    auto roles = addMissingRoles(db, batch, club.entreprise);
    co_await roles;

    std::vector<Programme> programmes;
    for (const ProgrammeSpec& spec : kProgrammes) {
        // A fresh reference gives the id before anything is written, so sold subscriptions can
        // embed the programme with its id.
        const docdb::DocumentReference ref = db->collection(Programme::kCollection).doc();
        Programme p;
        p.id = ref.id();
        p.nom = QString::fromUtf8(spec.nom);
        p.type = QString::fromUtf8(spec.type);
        p.prix = spec.prix;
        p.fraisInscriptionDefaut = spec.frais;
        programmes.push_back(p);
        // The stored document holds only the spec fields plus the stamp; the Programme kept in
        // memory is what subscriptions embed.
        batch.set(ref,
            stamped({ { QStringLiteral("nom"), p.nom }, { QStringLiteral("type"), p.type },
                { QStringLiteral("prix"), spec.prix }, { QStringLiteral("frais_inscription_defaut"), spec.frais },
                { QStringLiteral("search_terme"), modelsupport::searchTerms(p.nom) } }));
    }
    summary.programmes = int(programmes.size());

    std::vector<DemoMembre> membres;
    for (int i = 0; i < options.membres; ++i) {
        DemoMembre m;
        const docdb::DocumentReference ref = db->collection(Membre::kCollection).doc();
        m.membre.id = ref.id();
        m.membre.prenom = QString::fromUtf8(kPrenoms[rng.bounded(int(std::size(kPrenoms)))]);
        m.membre.nom = QString::fromUtf8(kNoms[rng.bounded(int(std::size(kNoms)))]);
        // The member's index gives a unique number. For i = 2: 2*7919 = 15838, and 20000000 +
        // 15838 = 20015838, padded to 8 digits, so the number is "620015838". With up to 300
        // members the modulo never applies.
        m.membre.telephone = QStringLiteral("6%1").arg(20000000 + i * 7919 % 79999999, 8, 10, QLatin1Char('0'));
        m.membre.adresse = QString::fromUtf8(kQuartiers[rng.bounded(int(std::size(kQuartiers)))]);
        // About 65% of members get a card.
        if (rng.bounded(100) < 65)
            m.membre.cardUuid = cardUuid(rng);
        summary.membresAvecCarte += m.membre.cardUuid ? 1 : 0;
        m.document = stamped({ { QStringLiteral("prenom"), m.membre.prenom }, { QStringLiteral("nom"), m.membre.nom },
            { QStringLiteral("telephone"), *m.membre.telephone }, { QStringLiteral("adresse"), *m.membre.adresse },
            { QStringLiteral("frais_inscription"), m.membre.fraisInscription },
            { QStringLiteral("search_terme"),
                modelsupport::memberSearchTerms(m.membre.prenom, m.membre.nom, *m.membre.telephone) },
            { QStringLiteral("telephone_normalise"), Membre::normaliserTelephone(m.membre.telephone) } });
        if (m.membre.cardUuid)
            m.document.insert(QStringLiteral("card_uuid"), *m.membre.cardUuid);
        membres.push_back(std::move(m));
    }
    summary.membres = int(membres.size());

    // One subscription for most members, sold at a start chosen so that its end falls in the
    // wanted state; some were renewed once, a few members have an older ended one too.
    auto sell = [&](DemoMembre& m, const Programme& programme, qint64 quantite, QDateTime debut, bool renouveler,
                    bool premier) {
        // The registration fee is charged only on a member's first sale; later sales record 0.
        const qint64 frais = premier ? m.membre.fraisInscription : 0;
        // About 15% of sales get a manual percentage discount of 10.
        const bool remise = rng.bounded(100) < 15;
        const AbonnementTarifCalcule tarif = SportTarifService::calculer(debut, frais, programme, quantite,
            remise ? RemiseManuelleType::pourcentage : RemiseManuelleType::aucune, remise ? 10 : 0);
        // A snapshot of the member embedded in the subscription. frais_inscription holds this
        // sale's fee, not the member's default.
        docdb::Map membreCopy { { QStringLiteral("prenom"), m.membre.prenom }, { QStringLiteral("nom"), m.membre.nom },
            { QStringLiteral("telephone"), *m.membre.telephone }, { QStringLiteral("adresse"), *m.membre.adresse },
            { QStringLiteral("frais_inscription"), frais } };
        if (m.membre.cardUuid)
            membreCopy.insert(QStringLiteral("card_uuid"), *m.membre.cardUuid);
        membreCopy.insert(QStringLiteral("id"), m.membre.id);
        const QString paiement = QString::fromUtf8(kPaiements[rng.bounded(int(std::size(kPaiements)))]);
        docdb::Map doc = SportTarifService::donneesAbonnement(membreCopy, paiement, programme.toJson(), tarif);
        // The sale is dated at its start, never later than now.
        const QDateTime vendu = std::min(debut, now);
        doc.insert(QStringLiteral("createdAt"), at(vendu));
        doc.insert(QStringLiteral("updatedAt"), at(vendu));
        QDateTime fin = tarif.fin();
        if (renouveler) {
            // Renewed at the end of the first period, for one more period of the same programme.
            const AbonnementTarifCalcule suite
                = SportTarifService::calculer(fin, 0, programme, quantite, RemiseManuelleType::aucune, 0);
            Encaissement record;
            // The payment is dated one hour before the first period's end, or one hour before now
            // if that end has not come yet.
            record.date = at(std::min(fin, now).addSecs(-3600));
            record.montantTotal = suite.montantTotal();
            record.montantAbonnement = suite.montantAbonnement();
            record.reduction = suite.reduction();
            record.remiseMontant = suite.remiseMontant();
            record.moyenPaiement = paiement;
            record.dureeUnites = suite.quantite();
            record.typePeriode = SportTarifService::label(suite.typePeriode());
            record.programme = programme.nom;
            record.dateFin = at(suite.fin());
            fin = suite.fin();
            doc.insert(QStringLiteral("endDate"), at(fin));
            doc.insert(QStringLiteral("endDateOnly"), modelsupport::dayKey(fin.date()));
            doc.insert(QStringLiteral("updatedAt"), record.date);
            doc.insert(QStringLiteral("encaissements"), docdb::Array { record.toJson() });
            ++summary.renouvellements;
        }
        doc.insert(QStringLiteral("search_terme"), Abonnement::searchTermsFromMembre(membreCopy));
        modelsupport::mergeInto(doc, stamp);
        const qint64 finKey = modelsupport::dayKey(fin.date());
        // Counted by end day, as the summary fields say: ending before today is expired; ending
        // today or later is running, and it also counts as ending soon when it ends on or before
        // the day key seven days ahead.
        if (finKey < todayKey) {
            ++summary.abonnementsExpires;
        } else {
            ++summary.abonnementsActifs;
            summary.abonnementsFinissantBientot += finKey <= in7Key ? 1 : 0;
        }
        // This uses the exact end time, not the day, so a subscription ending earlier today counts
        // as running in the summary but does not bring its member to the presences.
        m.actif = m.actif || fin > now;
        ++m.nombreAbonnements;
        ++summary.abonnements;
        batch.set(db->collection(Abonnement::kCollection).doc(), std::move(doc));
    };

    const Programme& journalier = programmes[0];
    const Programme& hebdomadaire = programmes[1];
    for (std::size_t i = 0; i < membres.size(); ++i) {
        DemoMembre& m = membres[i];
        // The monthly programme is drawn before the tirage for every member, even one who then
        // gets no subscription, which keeps the sequence of draws fixed.
        const Programme& mensuel = programmes[2 + rng.bounded(3)];
        // The shares are: below 5, about 5%, none; 5 to 49 running; 50 to 64 ending soon; 65 to 71
        // a day pass; 72 and above ended.
        const int tirage = rng.bounded(100);
        if (tirage < 5)
            continue; // registered, never subscribed
        if (rng.bounded(100) < 20) {
            // An old daily pass, long ended.
            sell(m, journalier, 1, now.addDays(-60 - rng.bounded(60)), false, true);
        }
        // Read after the optional old pass, so a member who had one pays no fee on this sale.
        const bool premier = m.nombreAbonnements == 0;
        if (tirage < 50) {
            // Running: 1, 3 or 6 months, started up to a few weeks ago.
            const qint64 mois = std::array<qint64, 3> { 1, 3, 6 }[rng.bounded(3)];
            const bool renouveler = mois == 1 && rng.bounded(100) < 40;
            // A renewed month starts 31 to 50 days back, so its first month is over and the
            // renewal carries it on; others start 0 to 19 days back.
            const int recul = renouveler ? 31 + rng.bounded(20) : rng.bounded(20);
            sell(m, mensuel, mois, now.addDays(-recul), renouveler, premier);
        } else if (tirage < 65) {
            // Ending within 7 days: a month that started 24 to 30 days ago, or a week.
            const bool semaine = rng.bounded(100) < 30;
            if (semaine)
                sell(m, hebdomadaire, 1, now.addDays(-rng.bounded(6)), false, premier);
            else
                sell(m, mensuel, 1, now.addDays(-(24 + rng.bounded(6))), false, premier);
        } else if (tirage < 72) {
            // A day pass today.
            sell(m, journalier, 1, now.addSecs(-3600 * rng.bounded(4)), false, premier);
        } else {
            // Ended: a month that ended 1 to 90 days ago.
            sell(m, mensuel, 1, now.addDays(-(32 + rng.bounded(90))), false, premier);
        }
    }

    // The members are staged now because nombreAbonnements is known only after every sale; a
    // member without sales gets no such field.
    for (DemoMembre& m : membres) {
        if (m.nombreAbonnements > 0)
            m.document.insert(QStringLiteral("nombreAbonnements"), m.nombreAbonnements);
        batch.set(db->collection(Membre::kCollection).doc(m.membre.id), m.document);
    }

    // Presences: card check-ins of running members today and on the past 30 days, a few entered
    // by hand; some have left already.
    std::vector<const DemoMembre*> actifs;
    // The pointers stay valid because membres is not resized after this point.
    for (const DemoMembre& m : membres)
        if (m.actif)
            actifs.push_back(&m);
    for (int jour = 0; jour <= 30 && !actifs.empty(); ++jour) {
        const QDate date = today.addDays(-jour);
        const QDateTime minuit = modelsupport::startOfLocalDay(date);
        // For today, the open time is the seconds elapsed since local midnight; for past days it
        // is 22 hours.
        const qint64 ouvert = jour == 0 ? std::max<qint64>(0, minuit.secsTo(now)) : 22 * 3600;
        // Right after midnight, today has less than a minute of open time and gets no presences.
        if (ouvert < 60)
            continue;
        // Today takes up to 25 members; past days take 10 to 24, capped by the number of active
        // members.
        const int nombre = std::min<int>(int(actifs.size()), jour == 0 ? 25 : 10 + rng.bounded(15));
        std::vector<const DemoMembre*> venus = actifs;
        for (int k = 0; k < nombre; ++k) {
            // A partial Fisher-Yates shuffle: the first nombre entries of venus become distinct
            // random members.
            std::swap(venus[k], venus[k + rng.bounded(int(venus.size()) - k)]);
            const DemoMembre& m = *venus[k];
            // Arrivals start at 06:00, or halfway through a shorter day. At 10:00 today, ouvert is
            // 36000 and debut is min(21600, 18000) = 18000, so the arrival falls between 05:00 and
            // 10:00.
            const qint64 debut = std::min<qint64>(6 * 3600, ouvert / 2);
            const QDateTime arrivee = minuit.addSecs(debut + rng.bounded(int(std::max<qint64>(1, ouvert - debut))));
            docdb::Map presence { { QStringLiteral("date"), at(minuit) },
                { QStringLiteral("heureArrivee"), at(arrivee) }, { QStringLiteral("membre"), m.membre.toJson() } };
            const QDateTime depart = arrivee.addSecs(3600 + rng.bounded(3600));
            // A departure one to two hours later is recorded for about 60% of visits, and only
            // when it is already past.
            if (depart < now && rng.bounded(100) < 60)
                presence.insert(QStringLiteral("heureDepart"), at(depart));
            // About 10% of visits are marked manual; only those carry the enterprise stamp.
            if (rng.bounded(100) < 10) {
                presence.insert(QStringLiteral("manuel"), true);
                modelsupport::mergeInto(presence, stamp);
            }
            batch.set(db->collection(Presence::kCollection).doc(), std::move(presence));
            ++summary.presences;
            summary.presencesAujourdhui += jour == 0 ? 1 : 0;
        }
    }
    reach(options.beforeStep, QStringLiteral("batch"));
    // The batch is committed with the two claimed account emails; the last step-hook call comes
    // just before it.
    auto commit = commitOrDropAccounts(batch, accounts, { summary.caissierEmail, summary.managerEmail });
    co_await commit;
    co_return summary;
}

} // namespace admin
