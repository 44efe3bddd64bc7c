/*
 * Builds the hub's navigation column once, in the constructor: a header button, a scrolling list
 * of section tiles filtered by the signed-in user's permissions, and a fixed sign-out tile at the
 * bottom. Each tile comes from tile(), which styles it by selection, records it in m_tiles and
 * routes its click either to m_onSelect with the tile's section or to deconnexion(). The selected
 * tile is the one whose section equals the index passed in; sections are fixed numbers, not list
 * positions.
 */
#include "widgets/sport/sport_sidebar.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/utilisateur.h"
#include "navigator.h"
#include "screens/auth/login_page.h"
#include "screens/sport/hub_user.h"
#include "theme.h"
#include "widgets/icons.h"
#include "widgets/sport/hub_icons.h"
#include "widgets/text_labels.h"

namespace {

const QColor kIdle(0x42, 0x42, 0x42);

// Reads the current user on each call; without one every action is refused, so permission-gated
// tiles are left out.
bool peut(UserAction action)
{
    const std::optional<Utilisateur> user = hubUser();
    return user && user->can(action);
}

QLabel* groupLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text.toUpper(),
        QStringLiteral("color: %1; font-size: 11px; font-weight: bold; letter-spacing: 1px;")
            .arg(theme::css(theme::kTextMuted)),
        parent);
    label->setObjectName(QStringLiteral("sidebarGroup"));
    label->setContentsMargins(14, 12, 8, 4);
    return label;
}

} // namespace

struct SportSidebar::Entry {
    QString label;
    int section; // -1: sign-out
    std::function<QIcon(const QColor&, int, bool)> icon;
};

SportSidebar::SportSidebar(int selectedIndex, std::function<void(int)> onSelect, bool extended, QWidget* parent) :
    QWidget(parent), m_selectedIndex(selectedIndex), m_onSelect(std::move(onSelect)), m_extended(extended)
{
    setObjectName(QStringLiteral("SportSidebar"));
    setFixedWidth(extended ? kExtendedWidth : kRailWidth);
    // A plain QWidget subclass paints its stylesheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#SportSidebar { background: white; border-right: 1px solid #e0e0e0; }"));
    const QColor accent = QColor::fromRgba(theme::kPrimary);

    auto* column = new QVBoxLayout(this);
    // The 1-pixel right margin keeps the children from covering the right border line.
    column->setContentsMargins(0, 0, 1, 0);
    column->setSpacing(0);

    // Header: the product and the user, on the accent colour; a tap goes to the subscriptions.
    auto* header = new QPushButton(this);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    header->setCursor(Qt::PointingHandCursor);
    header->setFlat(true);
    header->setStyleSheet(QStringLiteral("#sidebarHeader { background: %1; border: none; border-radius: 0; }"
                                         "#sidebarHeader QLabel { color: white; background: transparent; }")
                              .arg(accent.name()));
    auto* headerLayout = new QVBoxLayout(header);
    if (extended) {
        headerLayout->setContentsMargins(16, 18, 16, 18);
        auto* titre
            = plainLabel(QStringLiteral("Korvana"), QStringLiteral("font-size: 20px; font-weight: bold;"), header);
        titre->setObjectName(QStringLiteral("sidebarTitle"));
        titre->setWordWrap(true);
        // The title may wrap but is capped at two lines plus 8 px.
        titre->setMaximumHeight(titre->fontMetrics().lineSpacing() * 2 + 8);
        const std::optional<Utilisateur> user = hubUser();
        auto* nom = plainLabel(user ? user->nom : QString(), QStringLiteral("font-size: 13px;"), header);
        nom->setObjectName(QStringLiteral("sidebarUser"));
        // Ignored width lets a long user name be clipped instead of widening the column.
        nom->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        headerLayout->addWidget(titre);
        headerLayout->addWidget(nom);
        header->setMinimumHeight(84);
    } else {
        headerLayout->setContentsMargins(0, 18, 0, 18);
        auto* icon = new QLabel(header);
        icon->setObjectName(QStringLiteral("sidebarDumbbell"));
        icon->setPixmap(icons::dumbbell(Qt::white, 28).pixmap(28, 28));
        icon->setAlignment(Qt::AlignCenter);
        headerLayout->addWidget(icon);
        header->setMinimumHeight(72);
    }
    // A header click selects section 0, the one the "Abonnements" tile carries.
    connect(header, &QPushButton::clicked, this, [this] {
        if (m_onSelect)
            m_onSelect(0);
    });
    m_header = header;
    column->addWidget(header);

    // The entries scroll when the window is too short; header and sign-out stay.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("sidebarEntries"));
    list->setStyleSheet(QStringLiteral("#sidebarEntries { background: white; }"));
    auto* entries = new QVBoxLayout(list);
    entries->setContentsMargins(8, 8, 8, 8);
    entries->setSpacing(2);
    const auto add = [&](const Entry& entry) {
        // A tile is marked selected when its section equals m_selectedIndex; tile() reads
        // m_extended, which the initialiser list sets before this runs.
        QAbstractButton* button = tile(entry, entry.section == m_selectedIndex, list);
        entries->addWidget(button);
    };
    if (extended)
        entries->addWidget(groupLabel(QStringLiteral("Salle"), list));
    // Sections are fixed numbers independent of order: 0, 1, 2 and 6 here, then 3, 4 and 5 below.
    add({ QStringLiteral("Abonnements"), 0, hubicons::membershipCard });
    add({ QStringLiteral("Membres"), 1, hubicons::people });
    add({ QStringLiteral("Tarifs"), 2, hubicons::priceTag });
    add({ QStringLiteral("Présences"), 6, hubicons::checkIn });
    entries->addSpacing(16);
    if (extended)
        entries->addWidget(groupLabel(QStringLiteral("Menu"), list));
    // Finances and Utilisateurs appear only when the user holds the matching permission.
    if (peut(UserAction::consulterLesRapports))
        add({ QStringLiteral("Finances"), 3, hubicons::insights });
    if (peut(UserAction::gererLesUtilisateurs))
        add({ QStringLiteral("Utilisateurs"), 4, hubicons::accountManagement });
    add({ QStringLiteral("Mon compte"), 5, hubicons::personOutline });
    // The stretch keeps the tiles at the top of the list.
    entries->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    column->addWidget(line);
    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(8, 6, 8, 10);
    // The exit icon ignores the selected flag; the sign-out tile is never selected, and its
    // section −1 routes its click to deconnexion().
    const auto exitIcon = [](const QColor& color, int size, bool) { return icons::exit(color, size); };
    bottomLayout->addWidget(tile({ QStringLiteral("Déconnexion"), -1, exitIcon }, false, bottom));
    column->addWidget(bottom);
}

QAbstractButton* SportSidebar::tile(const Entry& entry, bool selected, QWidget* parent)
{
    const QColor accent = QColor::fromRgba(theme::kPrimary);
    const QColor color = selected ? accent : kIdle;
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("sidebarTile"));
    button->setProperty("section", entry.section);
    button->setProperty("selected", selected);
    button->setCheckable(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setIcon(entry.icon(color, 22, selected));
    button->setIconSize(QSize(22, 22));
    button->setMinimumHeight(44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QColor background = accent;
    // A 10 % tint of the accent; naming it as HexArgb keeps the alpha in the stylesheet. A
    // selected tile keeps that tint on hover, others turn light grey.
    background.setAlphaF(0.10);
    button->setStyleSheet(
        QStringLiteral("#sidebarTile { border: none; border-radius: 10px; padding: 0 10px;"
                       " color: %1; font-size: 14px; font-weight: %2; background: %3; text-align: left; }"
                       "#sidebarTile:hover { background: %4; }")
            .arg(color.name(), selected ? QStringLiteral("bold") : QStringLiteral("500"),
                selected ? background.name(QColor::HexArgb) : QStringLiteral("transparent"),
                selected ? background.name(QColor::HexArgb) : QStringLiteral("#f2f2f2")));
    if (m_extended) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // One line, cut with an ellipsis when the column is too narrow for it.
        const int room = kExtendedWidth - 16 - 22 - 36;
        button->setText(button->fontMetrics().elidedText(entry.label, Qt::ElideRight, room));
        if (button->text() != entry.label)
            button->setToolTip(entry.label);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // The rail shows no text, so the label is always a tooltip.
        button->setToolTip(entry.label);
    }
    // The accessible name keeps the full label, cut or not.
    button->setAccessibleName(entry.label);
    const int section = entry.section;
    connect(button, &QToolButton::clicked, this, [this, section] {
        if (section < 0)
            deconnexion();
        else if (m_onSelect)
            m_onSelect(section);
    });
    // Tiles are appended in creation order, so the sign-out tile, built last, ends the list.
    m_tiles.append(button);
    return button;
}

void SportSidebar::deconnexion()
{
    // Without a global navigator nothing happens.
    if (Navigator* navigator = Navigator::global())
        navigator->replaceAll(new LoginPage(true));
}
