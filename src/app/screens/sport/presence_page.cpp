/*
 * The attendance screen for one day: a toolbar to move between days, search and filter, three
 * counters, and a list fed by a live stream of the day's presences. subscribe opens the stream for
 * m_jour and tags its callbacks with a generation, so only answers for the latest day reach
 * m_presences or m_erreur; redraw then refreshes the toolbar, the counters and the list from that
 * state. The list is a stacked widget that switches between a spinner, a message and a QListView
 * drawn by a table delegate over PresenceRowList, whose column set follows the window width,
 * watched through an event filter. A timer refreshes today's durations every minute, and each
 * row's menu leads to the write actions.
 */
#include "screens/sport/presence_page.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "models/model_support.h"
#include "models/user_action.h"
#include "screens/sport/presence_row_list.h"
#include "theme.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "widgets/choice_chips.h"
#include "widgets/circular_progress.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/paginated_list.h"
#include "widgets/pickers.h"
#include "widgets/sport/presence_month_calendar.h"
#include "widgets/sport/presence_rows.h"
#include "widgets/table_layout.h"

namespace {

using namespace std::chrono_literals;
// The period of tick, which updates the durations of today's members who have not left.
constexpr auto kTick = 60s;
constexpr QRgb kPresents = 0xFF670003;
// The counters' figures: the badges' green and blue-grey in shades that read on white.
constexpr QRgb kSurPlace = theme::kSuccess;
constexpr QRgb kPartis = theme::kTextMuted;
const QColor kIconGrey(0x61, 0x61, 0x61);
// The values double as stack indexes, because the three pages are inserted in this order.
enum ListPage { kProgress, kMessage, kRows };

QDate today()
{
    // Today is taken from modelsupport::now, the same source used for a live arrival or departure
    // time.
    return modelsupport::now().date();
}

QToolButton* makeDayButton(Qt::ArrowType direction, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(icons::chevron(direction, kIconGrey));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    return button;
}

} // namespace

PresencePage::PresencePage(QWidget* parent) :
    QWidget(parent),
    m_jour(today()),
    m_previous(makeDayButton(Qt::LeftArrow, QStringLiteral("Jour précédent"), this)),
    m_next(makeDayButton(Qt::RightArrow, QStringLiteral("Jour suivant"), this)),
    m_dayLabel(new QPushButton(this)),
    m_today(new QPushButton(QStringLiteral("Aujourd'hui"), this)),
    m_search(new QLineEdit(this)),
    m_filter(new SegmentedControl({ { int(FiltrePresence::tous), QStringLiteral("Tous") },
                                      { int(FiltrePresence::surPlace), QStringLiteral("Sur place") },
                                      { int(FiltrePresence::partis), QStringLiteral("Partis") } },
        this)),
    m_add(new QPushButton(icons::personAdd(Qt::white), QStringLiteral("Ajouter une présence"), this)),
    m_list(new QStackedWidget(this)),
    m_rowList(new PresenceRowList(this)),
    m_delegate(new table::TableDelegate([this] { return presencerows::columns(m_rowList->wide()); },
        table::TableDelegate::IndexRowBuilder([this](const QModelIndex& index) { return rowAt(index); })))
{
    setObjectName(QStringLiteral("presencePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(14);
    layout->addWidget(buildToolbar());
    layout->addWidget(buildCompteurs());

    m_progress = new QWidget(m_list);
    auto* progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addWidget(new CircularProgress(m_progress), 0, Qt::AlignCenter);

    m_messageView = new QWidget(m_list);
    auto* messageLayout = new QVBoxLayout(m_messageView);
    messageLayout->addStretch();
    m_messageIcon = new QLabel(m_messageView);
    m_messageIcon->setPixmap(icons::calendarEmpty(QColor(0x9e, 0x9e, 0x9e), 48).pixmap(48, 48));
    messageLayout->addWidget(m_messageIcon, 0, Qt::AlignHCenter);
    m_message = new EmptyDocument(QString(), m_messageView);
    m_message->setObjectName(QStringLiteral("presenceMessage"));
    m_message->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(theme::css(theme::kTextMuted)));
    messageLayout->addWidget(m_message);
    messageLayout->addStretch();

    auto* card = new QFrame(m_list);
    card->setObjectName(QStringLiteral("presenceCard"));
    card->setStyleSheet(QStringLiteral("QFrame#presenceCard { background: white; border: 1px solid #e0e0e0;"
                                       " border-radius: 12px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(1, 1, 1, 1);
    cardLayout->setSpacing(0);
    m_delegate->setRowHeight(presencerows::kRowHeight);
    // Only the rows in sight are drawn: a busy day costs no widget per presence.
    m_rowsView = table::rowsView(new QListView(card), m_delegate, m_rowList);
    m_rowsView->setObjectName(QStringLiteral("presenceRows"));
    m_rowsView->setStyleSheet(QStringLiteral("QListView#presenceRows { background: white; border-radius: 12px; }"));
    m_rowsView->viewport()->setCursor(Qt::PointingHandCursor);
    cardLayout->addWidget(m_rowsView);

    m_list->insertWidget(kProgress, m_progress);
    m_list->insertWidget(kMessage, m_messageView);
    m_list->insertWidget(kRows, card);
    layout->addWidget(m_list, 1);

    // The stream only opens in showEvent, so until then redraw finds no presences: the list shows
    // the spinner and the counters hold no value.
    scheduleTick();
    redraw();
}

PresencePage::~PresencePage()
{
    // The filter is installed on the window, which can outlive the page, so it is removed here.
    if (m_window)
        m_window->removeEventFilter(this);
}

QWidget* PresencePage::buildToolbar()
{
    auto* bar = new QWidget(this);
    auto* flow = new FlowLayout(bar, 12);

    auto* selector = new QWidget(bar);
    auto* selectorLayout = new QHBoxLayout(selector);
    selectorLayout->setContentsMargins(0, 0, 0, 0);
    selectorLayout->setSpacing(4);
    m_dayLabel->setObjectName(QStringLiteral("dayLabel"));
    m_dayLabel->setIcon(icons::calendar(QColor::fromRgba(theme::kPrimary)));
    m_dayLabel->setFlat(true);
    theme::setLabelColor(m_dayLabel);
    m_dayLabel->setCursor(Qt::PointingHandCursor);
    m_dayLabel->setStyleSheet(QStringLiteral("QPushButton { font-weight: bold; font-size: 15px; padding: 6px 10px;"
                                             " border: none; } QPushButton:hover { background: #f5f5f5; }"));
    selectorLayout->addWidget(m_previous);
    selectorLayout->addWidget(m_dayLabel);
    selectorLayout->addWidget(m_next);
    flow->addWidget(selector);

    m_today->setObjectName(QStringLiteral("todayButton"));
    m_today->setCursor(Qt::PointingHandCursor);
    m_today->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 8px;"
                                          " padding: 6px 14px; background: white; }")
                               .arg(QColor::fromRgba(theme::kPrimary).name()));
    flow->addWidget(m_today);

    m_search->setObjectName(QStringLiteral("presenceSearch"));
    m_search->setFixedWidth(280);
    m_search->setPlaceholderText(QStringLiteral("Rechercher (nom, téléphone)"));
    m_search->addAction(icons::search(QColor(0x75, 0x75, 0x75)), QLineEdit::LeadingPosition);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { padding: 6px; border: 1px solid #e0e0e0; border-radius: 8px;"
                                           " background: white; }"));
    flow->addWidget(m_search);

    m_filter->setObjectName(QStringLiteral("presenceFilter"));
    flow->addWidget(m_filter);

    m_add->setObjectName(QStringLiteral("addPresenceButton"));
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold;"
                                        " border-radius: 8px; padding: 8px 16px; }")
                             .arg(QColor::fromRgba(theme::kPrimary).name()));
    flow->addWidget(m_add);

    // Calendar days, not ±24 h: a day of a clock change is 23 or 25 hours long.
    connect(m_previous, &QToolButton::clicked, this,
        [this] { changerJour(modelsupport::startOfLocalDay(m_jour.addDays(-1))); });
    connect(
        m_next, &QToolButton::clicked, this, [this] { changerJour(modelsupport::startOfLocalDay(m_jour.addDays(1))); });
    connect(m_dayLabel, &QPushButton::clicked, this, [this] { choisirDate(); });
    // The current instant is passed on; changerJour keeps only its local date.
    connect(m_today, &QPushButton::clicked, this, [this] { changerJour(modelsupport::now()); });
    // Search text and filter only filter the presences already received; no new query is made.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_recherche = text;
        redraw();
    });
    connect(m_filter, &ChoiceRow::selectionChanged, this, [this](const QVariant& value) {
        m_filtre = FiltrePresence(value.toInt());
        redraw();
    });
    connect(m_add, &QPushButton::clicked, this, [this] { ajouterPresence(); });
    return bar;
}

QWidget* PresencePage::buildCompteurs()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_presents = new PresenceCompteur(
        QStringLiteral("Présents"), icons::person(QColor::fromRgba(kPresents)), QColor::fromRgba(kPresents), row);
    m_surPlace = new PresenceCompteur(QStringLiteral("Encore sur place"), icons::calendar(QColor::fromRgba(kSurPlace)),
        QColor::fromRgba(kSurPlace), row);
    m_partis = new PresenceCompteur(
        QStringLiteral("Partis"), icons::exit(QColor::fromRgba(kPartis)), QColor::fromRgba(kPartis), row);
    for (PresenceCompteur* compteur : { m_presents, m_surPlace, m_partis })
        layout->addWidget(compteur, 1);
    return row;
}

QList<PresenceCompteur*> PresencePage::compteurs() const
{
    return { m_presents, m_surPlace, m_partis };
}

bool PresencePage::estAujourdhui() const
{
    return m_jour == today();
}

bool PresencePage::peutModifier() const
{
    // The add button and every write action in a row's menu depend on the controleAcces right.
    return MakeForm::currentUserCan(UserAction::controleAcces);
}

void PresencePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followWindow();
    // The stream is opened only when none is active, so showing the page again keeps the
    // subscription it already has.
    if (!m_stream.active())
        subscribe();
}

void PresencePage::followWindow()
{
    QWidget* current = window();
    // The page can be moved to another window: the filter follows it, so the resizes seen are
    // those of the current window.
    if (current != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = current;
        m_window->installEventFilter(this);
    }
    // The list is rebuilt only when the width crosses kLargeurTable, not on every resize.
    const bool wide = m_window->width() >= kLargeurTable;
    if (wide != m_wide) {
        m_wide = wide;
        rebuildList();
    }
}

bool PresencePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        followWindow();
    // The base class's answer is returned, so the filter never swallows the window's events.
    return QWidget::eventFilter(watched, event);
}

void PresencePage::subscribe()
{
    // Example: stepping from one day to the previous and then to the one before quickly gives
    // generations n+1 and n+2; any late answer from the day tagged n+1 fails the comparison and is
    // ignored.
    const quint64 generation = ++m_streamGeneration;
    // Clearing both makes the spinner and empty counters show until the new day's first answer
    // arrives.
    m_presences.reset();
    m_erreur.reset();
    QPointer<PresencePage> self(this);
    m_stream = Presence::streamDuJour(
        m_jour,
        [self, generation](const QList<Presence>& presences) {
            if (!self || generation != self->m_streamGeneration)
                return;
            self->m_presences = presences;
            // A fresh answer after an error clears that error, so the list comes back on its own.
            self->m_erreur.reset();
            self->redraw();
        },
        [self, generation](std::exception_ptr error) {
            if (!self || generation != self->m_streamGeneration)
                return;
            self->m_erreur = errorText(error);
            self->redraw();
        });
    // Drawn right away, so the spinner replaces the previous day's rows before the stream answers.
    redraw();
}

void PresencePage::changerJour(const QDateTime& instant)
{
    const QDate jour = instant.toLocalTime().date();
    // Days after today are refused, so no control can lead to a future day.
    if (jour > today())
        return;
    m_jour = jour;
    subscribe();
}

QCoro::Task<> PresencePage::choisirDate()
{
    QPointer<PresencePage> self(this);
    // The picker is bounded from 1 January 2020 to today and opens on the day shown.
    const std::optional<QDate> chosen = co_await DatePickerDialog::pick(QDate(2020, 1, 1), today(), m_jour);
    if (self && chosen)
        self->changerJour(modelsupport::startOfLocalDay(*chosen));
}

QList<Presence> PresencePage::filtrer(const QList<Presence>& presences) const
{
    // Trimmed and lower-cased: the query is matched against "prénom nom téléphone" in lower case,
    // so "jean dup" finds "Jean Dupont".
    const QString q = m_recherche.trimmed().toLower();
    QList<Presence> kept;
    for (const Presence& p : presences) {
        const bool parti = p.heureDepart.has_value();
        // surPlace keeps only presences without a departure, partis only those with one, and tous
        // keeps them all.
        if ((m_filtre == FiltrePresence::surPlace && parti) || (m_filtre == FiltrePresence::partis && !parti))
            continue;
        if (!q.isEmpty()) {
            const QString texte
                = (p.membre.prenom + u' ' + p.membre.nom + u' ' + p.membre.telephone.value_or(QString())).toLower();
            if (!texte.contains(q))
                continue;
        }
        kept.append(p);
    }
    return kept;
}

QString PresencePage::formatJour(const QDate& jour)
{
    const QString texte = QLocale(QLocale::French, QLocale::France).toString(jour, QStringLiteral("dddd d MMMM yyyy"));
    // The French names of days come out in lower case, so the first letter is raised; an empty
    // text, which has no first letter, is returned as is.
    return texte.isEmpty() ? texte : texte.left(1).toUpper() + texte.mid(1);
}

QString PresencePage::formatHeure(const std::optional<docdb::Timestamp>& instant)
{
    // An absent time is shown as a dash.
    if (!instant)
        return QStringLiteral("—");
    return modelsupport::toLocal(*instant).toString(QStringLiteral("HH:mm"));
}

QString PresencePage::formatDuree(const std::optional<std::chrono::microseconds>& duree)
{
    // A negative duration, such as a departure stored before the arrival, is shown as a dash as
    // well.
    if (!duree || duree->count() < 0)
        return QStringLiteral("—");
    // Truncated to whole minutes. Example: 95 minutes gives h = 1 and m = 35, shown "1h35"; 125
    // gives "2h05" with the minutes padded; 7 gives "7min".
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(*duree).count();
    const qint64 h = minutes / 60;
    const qint64 m = minutes - 60 * h;
    if (h == 0)
        return QString::number(m) + QStringLiteral("min");
    return QString::number(h) + u'h' + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
}

void PresencePage::redraw()
{
    updateToolbar();
    updateCompteurs();
    rebuildList();
}

void PresencePage::updateToolbar()
{
    const bool aujourdhui = estAujourdhui();
    m_dayLabel->setText(formatJour(m_jour));
    m_next->setEnabled(!aujourdhui);
    m_today->setVisible(!aujourdhui);
    m_add->setVisible(peutModifier());
}

void PresencePage::updateCompteurs()
{
    // On error the counters show 0; while loading they hold no value.
    if (m_erreur) {
        for (PresenceCompteur* compteur : compteurs())
            compteur->setValue(0);
        return;
    }
    if (!m_presences) {
        for (PresenceCompteur* compteur : compteurs())
            compteur->setValue(std::nullopt);
        return;
    }
    int surPlace = 0;
    for (const Presence& p : *m_presences)
        surPlace += p.heureDepart ? 0 : 1;
    m_presents->setValue(int(m_presences->size()));
    m_surPlace->setValue(surPlace);
    m_partis->setValue(int(m_presences->size()) - surPlace);
}

QString PresencePage::nomDe(const Presence& presence) const
{
    return presence.membre.getFullName();
}

QList<PresenceRowTexts> PresencePage::rows() const
{
    return m_rowList->shownTexts();
}

void PresencePage::rebuildList()
{
    // An error takes precedence over any data received before it, so the error message hides stale
    // rows.
    if (m_erreur) {
        m_rowList->clear();
        m_messageIcon->hide();
        m_message->setText(QStringLiteral("Impossible de charger les présences.\n") + *m_erreur);
        m_list->setCurrentIndex(kMessage);
        Q_EMIT listChanged();
        return;
    }
    if (!m_presences) {
        m_rowList->clear();
        m_list->setCurrentIndex(kProgress);
        Q_EMIT listChanged();
        return;
    }
    // Rows are built from the filtered presences; textsOf turns each one into the texts of its
    // row.
    const QList<Presence> shown = filtrer(*m_presences);
    const PresenceRowList::TextsOf textsOf = [this](const Presence& p) {
        PresenceRowTexts texts;
        texts.nom = nomDe(p);
        texts.telephone = p.membre.telephone.value_or(QStringLiteral("—"));
        texts.arrivee = formatHeure(p.heureArrivee);
        texts.depart = formatHeure(p.heureDepart);
        texts.duree = formatDuree(p.duree());
        texts.manuel = p.manuel;
        texts.surPlace = !p.heureDepart.has_value();
        return texts;
    };
    m_rowList->show(shown, m_wide, textsOf);
    // Two empty cases are told apart: a day with no presence at all, and a day whose presences are
    // all hidden by the search or the filter.
    if (shown.isEmpty()) {
        m_messageIcon->show();
        m_message->setText(m_presences->isEmpty() ? QStringLiteral("Aucune présence enregistrée ce jour")
                                                  : QStringLiteral("Aucun résultat pour ce filtre"));
        m_list->setCurrentIndex(kMessage);
        Q_EMIT listChanged();
        return;
    }
    m_list->setCurrentIndex(kRows);
    // listChanged is emitted on every path, once the list page has been chosen.
    Q_EMIT listChanged();
}

table::TableRow PresencePage::rowAt(const QModelIndex& index)
{
    // The row is known by its presence's id rather than by its row number, so the actions still
    // find their presence after the stream reorders or reloads the rows.
    const QString id = index.data(PaginatedListModel::IdRole).toString();
    return presencerows::row(
        m_rowList->textsAt(index.row()), m_rowList->wide(), [this, id] { ouvrir(id); }, [this, id] { ouvrirMenu(id); });
}

// A tap and the menu run after the click: they act on the row's presence as last drawn, and on
// nothing when it is no longer shown.
void PresencePage::ouvrir(const QString& id)
{
    // Nothing happens when the presence is no longer among the rows drawn.
    if (const std::optional<Presence> presence = m_rowList->presenceOf(id))
        voirCalendrier(presence->membre);
}

void PresencePage::ouvrirMenu(const QString& id)
{
    const std::optional<Presence> presence = m_rowList->presenceOf(id);
    const QModelIndex index = m_rowList->indexOf(id);
    if (!presence || !index.isValid())
        return;
    // The menu opens at the row's bottom right by default, or under the left edge of the row's
    // menu action when the delegate reports one.
    QPoint anchor = m_rowsView->visualRect(index).bottomRight();
    for (const auto& [action, rect] : m_delegate->actionsAt(index, m_rowsView->visualRect(index)))
        if (action.label == presencerows::kMenuLabel)
            anchor = rect.bottomLeft();
    QMenu* menu = rowMenu(*presence, this);
    // Each menu is created for one popup and deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_rowsView->viewport()->mapToGlobal(anchor));
}

QMenu* PresencePage::rowMenu(const Presence& presence, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("presenceRowMenu"));
    // With the right, a member still on site offers the departure and one who left offers its
    // cancellation; the history is offered to everyone, and deletion only with the right.
    const bool peut = peutModifier();
    const bool parti = presence.heureDepart.has_value();
    if (peut && !parti)
        connect(menu->addAction(QStringLiteral("Marquer le départ")), &QAction::triggered, this,
            [this, presence] { marquerDepart(presence); });
    if (peut && parti)
        connect(menu->addAction(QStringLiteral("Annuler le départ")), &QAction::triggered, this,
            [this, presence] { annulerDepart(presence); });
    connect(menu->addAction(QStringLiteral("Historique du membre")), &QAction::triggered, this,
        [this, presence] { voirCalendrier(presence.membre); });
    if (peut) {
        // A plain menu item takes its colour from the menu's palette: the red one is a widget.
        auto* remove = new QWidgetAction(menu);
        remove->setObjectName(QStringLiteral("supprimerAction"));
        remove->setText(QStringLiteral("Supprimer"));
        auto* button = new QPushButton(QStringLiteral("Supprimer"), menu);
        button->setFlat(true);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; text-align: left; border: none;"
                           " padding: 6px 24px 6px 20px; } QPushButton:hover { background: #fdecea; }")
                .arg(QColor::fromRgba(theme::kDanger).name()));
        // A click on the button triggers the action and closes the menu by hand, as a plain menu
        // item would.
        connect(button, &QPushButton::clicked, remove, &QAction::trigger);
        connect(button, &QPushButton::clicked, menu, &QMenu::close);
        remove->setDefaultWidget(button);
        menu->addAction(remove);
        connect(remove, &QAction::triggered, this, [this, presence] { supprimer(presence); });
    }
    return menu;
}

std::optional<QString> PresencePage::message() const
{
    if (m_list->currentIndex() != kMessage)
        return std::nullopt;
    return m_message->text();
}

bool PresencePage::showsProgress() const
{
    return m_list->currentIndex() == kProgress;
}

void PresencePage::voirCalendrier(const Membre& membre)
{
    // A member without an id is skipped, as no history can be looked up for it.
    if (membre.id.isEmpty())
        return;
    auto* dialog = new QDialog(dialogHost());
    dialog->setObjectName(QStringLiteral("historiqueDialog"));
    // Deleted on close, and opened with open() rather than exec(), so the caller goes on without
    // waiting.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(QStringLiteral("Historique du membre"));
    dialog->setMaximumWidth(420);
    auto* layout = new QVBoxLayout(dialog);
    auto* name = new QLabel(membre.getFullName(), dialog);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 17px;"));
    layout->addWidget(name);
    layout->addWidget(new PresenceMonthCalendar(membre, dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Fermer"), dialog);
    close->setObjectName(QStringLiteral("fermerButton"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
}

void PresencePage::scheduleTick()
{
    // A one-shot timer that tick re-arms each time, giving a cycle of one minute.
    m_minuteur = engine::Clock::instance().callAfter(kTick, [this] {
        // Replaced outside the timer's own call, which the handle still runs.
        QMetaObject::invokeMethod(this, &PresencePage::tick, Qt::QueuedConnection);
    });
}

void PresencePage::tick()
{
    // Re-armed first, so the cycle goes on even while the page is hidden or shows another day.
    scheduleTick();
    // Only today's durations grow with time; hidden pages and past days are left alone.
    if (!isVisible() || !estAujourdhui())
        return;
    updateToolbar();
    // Only the durations are refreshed; the rows, the filter and the counters are left as they
    // are.
    m_rowList->setDurees([](const Presence& presence) { return formatDuree(presence.duree()); });
}
