/*
 * A modal dialog that searches members as the user types and closes with the one clicked. Each
 * keystroke arms a debounce timer kept in m_debounce; when it fires, lancer raises m_generation,
 * shows the spinner page, awaits rechercher and, only if no newer search has started since, stores
 * m_resultats and lets afficher fill the list and choose between the "nothing found" page and the
 * list. List rows are built from m_resultats in the same order, so a clicked row maps back to its
 * Membre by index. pick wraps all of this as one awaitable choice.
 */
#include "screens/sport/membre_picker_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <chrono>

#include "widgets/circular_progress.h"
#include "widgets/icons.h"
#include "widgets/pickers.h"

namespace {
using namespace std::chrono_literals;
constexpr auto kDebounce = 350ms;
// The values double as stack indexes, because the three pages are inserted in this order, so the
// stack's current index can be compared with them directly.
enum Page { kSearching, kNothing, kList };
} // namespace

MembrePickerDialog::MembrePickerDialog(QWidget* parent) :
    QDialog(parent),
    m_search(new QLineEdit(this)),
    m_stack(new QStackedWidget(this)),
    m_list(new QListWidget(m_stack)),
    m_nothing(new QLabel(QStringLiteral("Aucun membre trouvé"), m_stack))
{
    setObjectName(QStringLiteral("membrePicker"));
    setWindowTitle(QStringLiteral("Ajouter une présence"));
    setModal(true);
    setMaximumSize(460, 560);
    resize(460, 560);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Ajouter une présence"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    layout->addWidget(title);
    m_search->setObjectName(QStringLiteral("membreSearch"));
    m_search->setPlaceholderText(QStringLiteral("Nom ou téléphone du membre"));
    m_search->addAction(icons::search(QColor(0x75, 0x75, 0x75)), QLineEdit::LeadingPosition);
    layout->addWidget(m_search);

    auto* searching = new QWidget(m_stack);
    auto* searchingLayout = new QVBoxLayout(searching);
    searchingLayout->addWidget(new CircularProgress(searching), 0, Qt::AlignCenter);
    m_nothing->setAlignment(Qt::AlignCenter);
    m_stack->insertWidget(kSearching, searching);
    m_stack->insertWidget(kNothing, m_nothing);
    m_stack->insertWidget(kList, m_list);
    layout->addWidget(m_stack, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("membrePickerCancel"));
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_search, &QLineEdit::textChanged, this, &MembrePickerDialog::onChanged);
    // The list is only filled from m_resultats, so a row within its size is that member; the range
    // check makes a click on anything else do nothing rather than read outside the list.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = m_list->row(item);
        if (row < 0 || row >= m_resultats.size())
            return;
        m_chosen = m_resultats.at(row);
        accept();
    });
    m_search->setFocus();
    // The dialog opens on an empty search, which rechercher answers with the first members up to
    // kLimite, so the list is filled before the first keystroke.
    lancer(QString());
}

MembrePickerDialog::~MembrePickerDialog() = default;

QCoro::Task<std::optional<Membre>> MembrePickerDialog::pick()
{
    return awaitDialogChoice<Membre>(
        new MembrePickerDialog(dialogHost()), [](MembrePickerDialog* d) { return d->chosen(); });
}

bool MembrePickerDialog::showsNothingFound() const
{
    return m_stack->currentIndex() == kNothing;
}

bool MembrePickerDialog::searching() const
{
    return m_stack->currentIndex() == kSearching;
}

void MembrePickerDialog::onChanged(const QString& text)
{
    QPointer<MembrePickerDialog> self(this);
    // Each keystroke stores a new handle here, replacing the previous one. The QPointer and
    // visibility checks keep a late timer from searching on a dialog that was deleted or closed.
    m_debounce = engine::Clock::instance().callAfter(kDebounce, [self, text] {
        if (self && self->isVisible())
            self->lancer(text);
    });
}

void MembrePickerDialog::done(int result)
{
    // The pending debounce handle is released before closing, so the dialog keeps no timer once it
    // has given its result.
    m_debounce.reset();
    QDialog::done(result);
}

QCoro::Task<QList<Membre>> MembrePickerDialog::rechercher(QString text)
{
    // The text is trimmed, so "  dupont " and "dupont" send the same query; the answer is capped
    // at kLimite (30) members.
    const docdb::QuerySnapshot snapshot = co_await Membre::paginate(text.trimmed()).limit(kLimite).get();
    QList<Membre> membres;
    for (const docdb::DocumentSnapshot& doc : snapshot.docs())
        membres.append(Membre::fromJson(doc.id(), doc.data()));
    co_return membres;
}

QCoro::Task<> MembrePickerDialog::lancer(QString text)
{
    QPointer<MembrePickerDialog> self(this);
    // Example: typing "du" then "dup" starts searches with generations 1 and 2; if the answer for
    // "du" arrives last, 1 differs from 2 and it is dropped.
    const quint64 generation = ++m_generation;
    m_stack->setCurrentIndex(kSearching);
    QList<Membre> membres;
    try {
        membres = co_await rechercher(text);
    } catch (const std::exception&) {
        // A failed search finds nobody.
    }
    // Only the latest search is shown, whichever ends last.
    if (!self || generation != self->m_generation)
        co_return;
    // The results are stored before drawing because the click handler reads them by row index.
    self->m_resultats = membres;
    self->afficher();
}

void MembrePickerDialog::afficher()
{
    m_list->clear();
    for (const Membre& membre : m_resultats) {
        auto* item = new QListWidgetItem(icons::person(QColor(0x75, 0x75, 0x75)),
            membre.getFullName() + QLatin1Char('\n') + membre.telephone.value_or(QString()), m_list);
        // A width of 0 leaves the width to the list; the height of 52 leaves room for the name
        // line and the telephone line.
        item->setSizeHint(QSize(0, 52));
    }
    m_stack->setCurrentIndex(m_resultats.isEmpty() ? kNothing : kList);
    // Emitted after the page switch, so a listener sees the final list or the "nothing found"
    // page.
    Q_EMIT resultsShown();
}
