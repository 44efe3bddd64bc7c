// The hub's header, quick actions, overflow menu and key figures.
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/async_tools.h"
#include "models/model_support.h"
#include "models/utilisateur.h"
#include "screens/sport/hub_user.h"
#include "screens/sport/sport_hub_page.h"
#include "theme.h"
#include "widgets/icons.h"
#include "widgets/sport/hub_icons.h"
#include "widgets/sport/nfc_scan_sheets.h"
#include "widgets/sport/sport_kpi_card.h"
#include "widgets/sport/sport_sidebar.h"
#include "widgets/text_labels.h"

namespace {

// The three looks a header button can take in actionButton's switch: solid accent fill with white
// text, accent outline on white, or accent text with no background.
enum class ActionStyle { filled, outlined, text };

// Builds one quick-action button in the theme accent. Compact shrinks the icon from 18 to 16 px,
// the padding from 8px 16px to 4px 10px and the font from 14 to 12 px. The style sheet's selector
// is the object name set just below, so the two must stay in step.
QPushButton* actionButton(const QString& label, const QIcon& icon, ActionStyle style, bool compact, QWidget* parent)
{
    // kPrimary is read as an ARGB value; name() gives the #rrggbb form the style sheet takes,
    // without the alpha.
    const QString accent = QColor::fromRgba(theme::kPrimary).name();
    auto* button = new QPushButton(icon, label, parent);
    button->setObjectName(QStringLiteral("hubAction"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(compact ? QSize(16, 16) : QSize(18, 18));
    const QString padding = compact ? QStringLiteral("4px 10px") : QStringLiteral("8px 16px");
    const QString size = compact ? QStringLiteral("12px") : QStringLiteral("14px");
    QString look;
    switch (style) {
    case ActionStyle::filled:
        look = QStringLiteral("background: %1; color: white; border: none;").arg(accent);
        break;
    case ActionStyle::outlined:
        // Both %1 markers take the same accent, since arg replaces every occurrence of the lowest
        // marker.
        look = QStringLiteral("background: white; color: %1; border: 1px solid %1;").arg(accent);
        break;
    case ActionStyle::text:
        look = QStringLiteral("background: transparent; color: %1; border: none;").arg(accent);
        break;
    }
    // The three-argument arg fills %1, %2 and %3 in one pass, so text inside look is not scanned
    // again for markers.
    button->setStyleSheet(QStringLiteral("#hubAction { %1 border-radius: 18px; padding: %2; font-size: %3;"
                                         " font-weight: 600; }")
                              .arg(look, padding, size));
    return button;
}

// Turns an optional figure into card text: 42 gives "42", an absent value gives the em dash.
QString fmt(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("—");
}

} // namespace

// Called by redraw each time the layout or section changes, which deletes the previous header;
// m_actions and m_overflow are replaced here, so pointers to the old buttons do not outlive it.
// When narrow, the actions move to a row of their own under the title row.
QWidget* SportHubPage::_buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("hubHeader"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // With no user, the date line ends with the separator and an empty name, and _headerActions
    // returns no buttons.
    const std::optional<Utilisateur> user = hubUser();
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel* product
        = plainLabel(QStringLiteral("Korvana"), QStringLiteral("font-size: 22px; font-weight: bold;"), header);
    product->setObjectName(QStringLiteral("hubProduct"));
    product->setWordWrap(false);
    // The date is taken at each drawing; nothing redraws it at midnight.
    QLabel* date = plainLabel(subtitle(modelsupport::now().date(), user ? user->nom : QString()),
        QStringLiteral("color: %1; font-size: 13px;").arg(theme::css(theme::kTextMuted)), header);
    date->setObjectName(QStringLiteral("hubDate"));
    titles->addWidget(product);
    titles->addWidget(date);
    top->addLayout(titles);
    top->addStretch(1);

    // Compact is the opposite of wide, so the narrow strip gets the smaller buttons; they start as
    // children of header whichever row takes them.
    m_actions = _headerActions(header, !m_wide);
    if (m_wide) {
        for (QAbstractButton* action : m_actions)
            top->addWidget(action);
    }
    // The overflow button stays in the title row in both widths.
    m_overflow = _overflowMenu(header);
    top->addWidget(m_overflow);
    column->addLayout(top);

    if (!m_wide) {
        // Narrow: the actions in a row of their own that scrolls sideways.
        auto* strip = new QScrollArea(header);
        strip->setObjectName(QStringLiteral("hubActionStrip"));
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        strip->setWidgetResizable(true);
        strip->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* row = new QWidget(strip);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        for (QAbstractButton* action : m_actions) {
            action->setParent(row);
            layout->addWidget(action);
        }
        layout->addStretch(1);
        strip->setWidget(row);
        // The height is fixed at the row plus the horizontal scroll bar, so a bar that appears
        // when the buttons overflow neither covers them nor makes the strip grow.
        strip->setFixedHeight(row->sizeHint().height() + strip->horizontalScrollBar()->sizeHint().height());
        // A user holding none of the three rights gets no buttons, and the strip is hidden rather
        // than left as an empty band.
        strip->setVisible(!m_actions.isEmpty());
        column->addWidget(strip);
    }

    // at() throws outside 0 to 6; _openSection only stores indices inside that range.
    const Section& section = sections().at(m_section);
    QLabel* title = plainLabel(section.title, QStringLiteral("font-size: 20px; font-weight: bold;"), header);
    title->setObjectName(QStringLiteral("hubSectionTitle"));
    QLabel* sub = plainLabel(
        section.subtitle, QStringLiteral("color: %1; font-size: 13px;").arg(theme::css(theme::kTextMuted)), header);
    sub->setObjectName(QStringLiteral("hubSectionSubtitle"));
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(2);
    titleColumn->addWidget(title);
    titleColumn->addWidget(sub);
    column->addLayout(titleColumn);
    return header;
}

// Adds buttons in a fixed order (access control, new subscription, finances), each only when the
// user holds its right. A role change shows up only once redraw rebuilds the header.
QList<QAbstractButton*> SportHubPage::_headerActions(QWidget* parent, bool compact)
{
    QList<QAbstractButton*> actions;
    const std::optional<Utilisateur> user = hubUser();
    if (!user)
        return actions;
    const QColor accent = QColor::fromRgba(theme::kPrimary);
    QPointer<SportHubPage> self(this);
    if (user->can(UserAction::controleAcces)) {
        QPushButton* button = actionButton(
            QStringLiteral("Contrôle d'accès"), hubicons::contactless(Qt::white), ActionStyle::filled, compact, parent);
        // The access-control scan runs detached and uses no hub state, so it captures nothing.
        connect(button, &QPushButton::clicked, this, [] { asynctools::detach(sportCheckInWithNfc()); });
        actions.append(button);
    }
    if (user->can(UserAction::ajouterModifierAbonnement)) {
        QPushButton* button = actionButton(
            QStringLiteral("Nouvel abonnement"), hubicons::addCard(accent), ActionStyle::outlined, compact, parent);
        connect(button, &QPushButton::clicked, this, [self] {
            if (self)
                self->_openNfcSubscription();
        });
        actions.append(button);
    }
    if (user->voitLesChiffres()) {
        QPushButton* button
            = actionButton(QStringLiteral("Finances"), hubicons::insights(accent), ActionStyle::text, compact, parent);
        connect(button, &QPushButton::clicked, this, [self] {
            if (self)
                self->_openSection(3);
        });
        actions.append(button);
    }
    return actions;
}

// The buttons of the header now shown; they are deleted with it at the next redraw.
QList<QAbstractButton*> SportHubPage::headerActions() const
{
    return m_actions;
}

QAbstractButton* SportHubPage::_overflowMenu(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("hubOverflow"));
    button->setToolTip(QStringLiteral("Plus"));
    button->setIcon(icons::moreVertical(QColor(0x42, 0x42, 0x42)));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    // Each click builds a fresh menu in openOverflowMenu.
    connect(button, &QToolButton::clicked, this, &SportHubPage::openOverflowMenu);
    return button;
}

// A popup rather than a blocking menu: the event loop keeps running while it is open.
void SportHubPage::openOverflowMenu()
{
    // A menu left open from an earlier click is closed first, so at most one is open;
    // WA_DeleteOnClose then has Qt delete it, which clears the QPointer.
    if (m_menu)
        m_menu->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* deconnexion = menu->addAction(icons::exit(QColor(0x42, 0x42, 0x42)), QStringLiteral("Déconnexion"));
    connect(deconnexion, &QAction::triggered, this, [] { SportSidebar::deconnexion(); });
    m_menu = menu;
    // Anchored at the button's lower-left corner in screen coordinates, so the menu drops just
    // below it.
    menu->popup(m_overflow->mapToGlobal(QPoint(0, m_overflow->height())));
}

QMenu* SportHubPage::overflowMenu() const
{
    // Null once the menu has closed and been deleted.
    return m_menu.data();
}

// Builds the scrolling row of four figure cards. A click on a card leads into the hub: active or
// soon-ending subscriptions filtered in section 0, members in section 1, attendance in section 6.
// m_kpis keeps the cards in the same order as the values in showAccueil.
QWidget* SportHubPage::_buildKpis()
{
    auto* strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("hubKpis"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(true);
    strip->setStyleSheet(QStringLiteral("#hubKpis { background: transparent; }"));
    auto* row = new QWidget(strip);
    row->setObjectName(QStringLiteral("hubKpiRow"));
    row->setStyleSheet(QStringLiteral("#hubKpiRow { background: transparent; }"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(12);
    QPointer<SportHubPage> self(this);
    // Wraps a card action so it runs only while the hub still exists.
    const auto withSelf = [self](std::function<void(SportHubPage*)> act) {
        return [self, act] {
            if (self)
                act(self);
        };
    };
    m_kpis = {
        new SportKpiCard(
            QStringLiteral("Abonnements actifs"), [](const QColor& c, int s) { return hubicons::verified(c, s); },
            withSelf([](SportHubPage* hub) { hub->_focusAbonnements(QStringLiteral("Actif")); }), row),
        new SportKpiCard(
            QStringLiteral("Finissent sous 7 jours"), [](const QColor& c, int s) { return hubicons::clock(c, s); },
            withSelf([](SportHubPage* hub) { hub->_focusAbonnements(QStringLiteral("Finissant bientôt")); }), row),
        new SportKpiCard(
            QStringLiteral("Membres"), [](const QColor& c, int s) { return hubicons::badge(c, s); },
            withSelf([](SportHubPage* hub) { hub->_openSection(1); }), row),
        new SportKpiCard(
            QStringLiteral("Présences aujourd'hui"), [](const QColor& c, int s) { return hubicons::checkIn(c, s); },
            withSelf([](SportHubPage* hub) { hub->_openSection(6); }), row),
    };
    for (SportKpiCard* card : m_kpis)
        layout->addWidget(card);
    layout->addStretch(1);
    strip->setWidget(row);
    // Fixed from the row's size hint, so the strip never takes vertical space from the tabs below.
    strip->setFixedHeight(row->sizeHint().height() + 14);
    return strip;
}

// Called before a request starts and after its answer arrives; with no snapshot yet, every card
// shows its loading state.
void SportHubPage::showAccueil()
{
    // While a newer request runs, the figures held stay; the progress shows only before the first.
    if (!m_accueil) {
        for (SportKpiCard* card : m_kpis)
            card->showLoading();
        return;
    }
    const SportAccueilSnapshot& snapshot = *m_accueil;
    // Same order as m_kpis, whose four cards the loop walks.
    const std::optional<qint64> values[]
        = { snapshot.abonnementsActifs, snapshot.expirent7j, snapshot.membres, snapshot.presencesJour };
    for (int i = 0; i < m_kpis.size(); ++i) {
        // Only the second card can warn, and only from one subscription up: expirent7j 3 gives "3"
        // in the warning tone, 0 gives "0" neutral, absent gives "—" neutral.
        const bool warning = i == 1 && snapshot.expirent7j.value_or(0) >= 1;
        m_kpis[i]->setFigure(fmt(values[i]), warning ? KpiTone::warning : KpiTone::neutral);
    }
}
