/*
 * The profile page: a stacked root whose first page is a progress spinner, replaced by a
 * scrollable content page built when the user document first loads. The content has a left block,
 * a header card with an initial badge, name, role and telephone above a menu of three entries, and
 * a right card holding a stack of three panels: the name form, the password form and the language
 * choices. The menu row, the stacked panel and the kEntries row share one index, kept in
 * m_selectedIndex. The two blocks sit side by side and become one column on a mobile-wide window,
 * checked again on every resize.
 */
#include "screens/profil_page.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>

#include "app_services.h"
#include "engine/service_names.h"
#include "platform/auth/password_rule.h"
#include "platform/kvstore/store.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"
#include "widgets/circular_progress.h"
#include "widgets/icons.h"
#include "widgets/text_labels.h"

namespace {

// Shared styling: the theme's primary colour for icons and chosen rows, the muted text colour, and
// the white rounded card style.
const QColor kPrimary = QColor::fromRgba(theme::kPrimary);
const QString kGrey = theme::css(theme::kTextMuted);
const QString kCard = QStringLiteral("background: white; border-radius: 14px;");

struct EntryText {
    QString title;
    QString subtitle;
};

// The order must match the panels added in buildContent and the menu rows built in buildMenu,
// since one index selects all three.
const EntryText kEntries[] = {
    { QStringLiteral("Informations personnelles"), QStringLiteral("Nom affiché sur votre compte") },
    { QStringLiteral("Mot de passe"), QStringLiteral("Au moins 6 caractères") },
    { QStringLiteral("Langue"), QStringLiteral("Langue de l'application") },
};

// Information and any index outside the two named cases get the person icon.
QIcon entryIcon(int index, const QColor& color, int size = 20)
{
    switch (index) {
    case ProfilPage::motDePasse:
        return icons::lock(color, size);
    case ProfilPage::langue:
        return icons::globe(color, size);
    default:
        return icons::person(color, size);
    }
}

QFrame* card(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("profilCard"));
    frame->setStyleSheet(QStringLiteral("QFrame#profilCard { %1 }").arg(kCard));
    return frame;
}

// The heading band of a panel: its icon, its title and its subtitle.
QWidget* panelBand(int index, QWidget* parent)
{
    // The band is tinted with the primary colour at low opacity.
    auto* band = new QFrame(parent);
    band->setObjectName(QStringLiteral("panelBand"));
    band->setStyleSheet(QStringLiteral("QFrame#panelBand { background: rgba(103, 0, 3, 0.06); border-radius: 10px; }"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* icon = new QLabel(band);
    icon->setPixmap(entryIcon(index, kPrimary, 26).pixmap(26, 26));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // One line each, cut with an ellipsis on a narrow panel rather than widening the page.
    auto* title = new ElidedLabel(kEntries[index].title, band);
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold; color: black;"));
    auto* subtitle = new ElidedLabel(kEntries[index].subtitle, band);
    subtitle->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(kGrey));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    return band;
}

// Every panel starts with its heading band; the caller adds the rest below it.
QVBoxLayout* panelLayout(QWidget* panel, int index)
{
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    layout->addWidget(panelBand(index, panel));
    return layout;
}

// Ends a form panel: the form, its "Enregistrer" button (answered), and the room below.
QPushButton* endFormPanel(QVBoxLayout* layout, Form* form, QWidget* panel)
{
    layout->addWidget(form);
    auto* button = MakeForm::successBtn({}, QStringLiteral("Enregistrer"), MakeForm::ButtonOptions(), panel);
    button->setObjectName(QStringLiteral("saveButton"));
    layout->addWidget(button);
    // The stretch keeps the form and its button at the top of a taller panel.
    layout->addStretch(1);
    return button;
}

// A menu entry or a language choice: a flat row whose trailing mark shows while it is chosen.
QPushButton* choiceRow(const QString& text, const QIcon& mark, QWidget* parent)
{
    auto* row = new QPushButton(text, parent);
    row->setCursor(Qt::PointingHandCursor);
    row->setIconSize(QSize(20, 20));
    row->setMinimumHeight(44);
    // The stretch pushes the mark label to the right edge of the button, 12 pixels in.
    auto* inside = new QHBoxLayout(row);
    inside->setContentsMargins(0, 0, 12, 0);
    inside->addStretch(1);
    auto* trailing = new QLabel(row);
    trailing->setObjectName(QStringLiteral("mark"));
    trailing->setPixmap(mark.pixmap(18, 18));
    // Clicks on the mark pass through to the button under it.
    trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(trailing);
    return row;
}

// Replaces the whole style sheet of the row, bold and tinted when chosen, and shows the mark only
// then; the mark is found by the object name given in choiceRow.
void markRow(QPushButton* row, bool chosen)
{
    row->setStyleSheet(chosen
            ? QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; border: none; border-radius: 10px;"
                             " background: rgba(103, 0, 3, 0.09); color: %1; font-weight: bold; font-size: 15px; }")
                  .arg(kPrimary.name())
            : QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; border: none; border-radius: 10px;"
                             " background: transparent; color: #222; font-size: 15px; }"
                             "QPushButton:hover { background: #f3f1f1; }"));
    row->findChild<QLabel*>(QStringLiteral("mark"))->setVisible(chosen);
}

} // namespace

// The key-value store is taken at construction and used later to keep the language choice.
ProfilPage::ProfilPage(QWidget* parent) :
    QWidget(parent), m_storage(app::service<kvstore::Store>(engine::services::kKeyValue))
{
    setObjectName(QStringLiteral("ProfilPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_root = new QStackedWidget(this);
    layout->addWidget(m_root);

    // The waiting page is the root's index 0, which showsProgress tests.
    auto* waiting = new QWidget(m_root);
    auto* waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addWidget(new CircularProgress(waiting), 0, Qt::AlignCenter);
    m_root->addWidget(waiting);

    try {
        listenUserUpdate();
    } catch (const std::exception&) {
        // No local copy to keep in step: the page still reads the signed-in account's document.
    }
    // The load is started, not awaited; the spinner shows until it succeeds.
    _loadUser();
}

bool ProfilPage::showsProgress() const
{
    return m_root->currentIndex() == 0;
}

QWidget* ProfilPage::panel(int index) const
{
    return m_panels ? m_panels->widget(index) : nullptr;
}

// isHidden rather than isVisible, so a mark counts as shown even while the row itself is not on
// screen.
bool ProfilPage::isMarked(const QPushButton* row)
{
    const auto* mark = row->findChild<QLabel*>(QStringLiteral("mark"));
    return mark && !mark->isHidden();
}

// False before the content is built, since m_blocks is null until then.
bool ProfilPage::blocksSideBySide() const
{
    return m_blocks && m_blocks->direction() == QBoxLayout::LeftToRight;
}

// No role gives an empty text, the three known roles get a description, and any other role is
// shown as it is; for example "Coach" stays "Coach".
QString ProfilPage::roleDescription(const std::optional<QString>& role)
{
    if (!role)
        return {};
    if (*role == QLatin1String("Caissier"))
        return QStringLiteral("Caissier — accueil, sans les chiffres");
    if (*role == QLatin1String("Manager"))
        return QStringLiteral("Manager — équipe, tarifs et finances");
    if (*role == QLatin1String("Administrateur"))
        return QStringLiteral("Administrateur — accès complet");
    return *role;
}

// Called once, from the first successful load; the name field's initial value comes from the user
// loaded just before.
void ProfilPage::buildContent()
{
    auto* scroll = new QScrollArea(m_root);
    scroll->setObjectName(QStringLiteral("profilScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("profilContent"));
    content->setStyleSheet(
        QStringLiteral("QWidget#profilContent { background: %1; }").arg(theme::screenBackground().name()));
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(20, 20, 20, 20);
    // The direction set here is replaced at once by placeBlocks to suit the window width.
    m_blocks = new QBoxLayout(QBoxLayout::LeftToRight);
    m_blocks->setSpacing(20);
    outer->addLayout(m_blocks);
    outer->addStretch(1);

    // m_first exists before the header and the menu are built, because their cards take it as
    // parent.
    m_first = new QWidget(content);
    auto* first = new QVBoxLayout(m_first);
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(16);
    first->addWidget(buildHeader());
    first->addWidget(buildMenu());
    first->addStretch(1);

    // A light tint under the panels, so that their white fields stand out.
    auto* panelCard = new QFrame(content);
    panelCard->setObjectName(QStringLiteral("profilPanel"));
    panelCard->setStyleSheet(
        QStringLiteral("QFrame#profilPanel { background: #f7f4f4; border: 1px solid #ebe5e5; border-radius: 14px; }"));
    auto* panelLayout = new QVBoxLayout(panelCard);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    m_panels = new QStackedWidget(panelCard);
    // The panels go in as information, password, language, matching kEntries.
    m_panels->addWidget(buildInfoPanel());
    m_panels->addWidget(buildPasswordPanel());
    m_panels->addWidget(buildLanguagePanel());
    panelLayout->addWidget(m_panels);

    m_blocks->addWidget(m_first);
    // Top alignment keeps the panel card at its own height instead of the left column's.
    m_blocks->addWidget(panelCard, 0, Qt::AlignTop);
    scroll->setWidget(content);
    m_root->addWidget(scroll);
    // Leaving index 0 makes showsProgress false from here on.
    m_root->setCurrentWidget(scroll);
    // The layout, the chosen entry and the language marks are set once the widgets they touch
    // exist.
    placeBlocks();
    showSelection();
    showLanguage();
}

// The labels start empty; showUser fills them.
QWidget* ProfilPage::buildHeader()
{
    auto* header = card(m_first);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(16);
    m_badge = plainLabel({},
        QStringLiteral("background: %1; color: white; font-size: 28px; font-weight: bold; border-radius: 14px;")
            .arg(kPrimary.name()),
        header);
    m_badge->setObjectName(QStringLiteral("profilBadge"));
    m_badge->setFixedSize(64, 64);
    m_badge->setAlignment(Qt::AlignCenter);
    row->addWidget(m_badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_name = plainLabel({}, QStringLiteral("font-size: 20px; font-weight: bold; color: black;"), header);
    m_name->setWordWrap(true);
    m_role = plainLabel({}, QStringLiteral("font-size: 14px; color: %1;").arg(kGrey), header);
    m_role->setWordWrap(true);
    m_telephone = plainLabel({}, QStringLiteral("font-size: 14px; color: %1;").arg(kGrey), header);
    texts->addWidget(m_name);
    texts->addWidget(m_role);
    texts->addWidget(m_telephone);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    return header;
}

QWidget* ProfilPage::buildMenu()
{
    auto* menu = card(m_first);
    auto* column = new QVBoxLayout(menu);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    // Each row captures its own index, so m_entries is in the same order as the panels.
    for (int i = 0; i < 3; ++i) {
        QPushButton* entry = choiceRow(kEntries[i].title, icons::chevron(Qt::RightArrow, kPrimary, 18), menu);
        entry->setObjectName(QStringLiteral("menuEntry"));
        connect(entry, &QPushButton::clicked, this, [this, i] { selectEntry(i); });
        column->addWidget(entry);
        m_entries.append(entry);
    }
    return menu;
}

QWidget* ProfilPage::buildInfoPanel()
{
    auto* panel = new QWidget;
    QVBoxLayout* layout = panelLayout(panel, informations);
    m_infoForm = new Form(panel);
    FormTextField::Options nom;
    nom.initialValue = m_utilisateur ? m_utilisateur->nom : QString();
    nom.prefixIcon = icons::person(QColor(0x616161));
    // The field takes the value the user already has, capped at formlimits::kNom characters.
    nom.maxLength = formlimits::kNom;
    m_infoForm->body()->addWidget(MakeForm::textField(QStringLiteral("Prénom et nom"), QStringLiteral("nom"), nom));
    m_saveName = endFormPanel(layout, m_infoForm, panel);
    connect(m_saveName, &QPushButton::clicked, this, [this] { saveName(); });
    return panel;
}

QWidget* ProfilPage::buildPasswordPanel()
{
    auto* panel = new QWidget;
    QVBoxLayout* layout = panelLayout(panel, motDePasse);
    m_passwordForm = new Form(panel);
    // Counted without surrounding spaces, as the password is set and checked.
    const Validator sixCaracteres = [](const QVariant& value) -> std::optional<QString> {
        // An empty value passes here and is left to the required rule; any other value passes when
        // passwordProblem reports nothing.
        if (value.toString().isEmpty() || !auth::passwordProblem(value.toString()))
            return std::nullopt;
        return QStringLiteral("Au moins 6 caractères");
    };
    const struct {
        const char* label;
        const char* name;
        bool longueur;
    } champs[] = {
        { "Mot de passe actuel", "current_password", false },
        { "Nouveau mot de passe", "password", true },
        { "Confirmer le mot de passe", "password_confirmation", true },
    };
    for (const auto& champ : champs) {
        FormTextField::Options options;
        options.obscureText = true;
        options.prefixIcon = icons::lock(QColor(0x616161));
        // The current password is only required; the new password and its confirmation also need
        // six characters.
        options.validator
            = champ.longueur ? Validators::compose({ Validators::required(), sixCaracteres }) : Validators::required();
        m_passwordForm->body()->addWidget(
            MakeForm::textField(QString::fromUtf8(champ.label), QString::fromLatin1(champ.name), options));
    }
    m_savePassword = endFormPanel(layout, m_passwordForm, panel);
    connect(m_savePassword, &QPushButton::clicked, this, [this] { savePassword(); });
    return panel;
}

QWidget* ProfilPage::buildLanguagePanel()
{
    auto* panel = new QWidget;
    QVBoxLayout* layout = panelLayout(panel, langue);
    const struct {
        const char* text;
        const char* locale;
    } choix[] = { { "Français", "fr_FR" }, { "English", "en_US" } };
    for (const auto& c : choix) {
        QPushButton* choice = choiceRow(QString::fromUtf8(c.text), icons::check(kPrimary, 18), panel);
        choice->setObjectName(QStringLiteral("languageChoice"));
        const QLocale locale(QString::fromLatin1(c.locale));
        connect(choice, &QPushButton::clicked, this, [this, locale] { _changeLanguage(locale); });
        layout->addWidget(choice);
        m_languages.append(choice);
    }
    layout->addStretch(1);
    return panel;
}

void ProfilPage::showUser()
{
    // Does nothing before the content is built, as m_badge is still null.
    if (!m_utilisateur || !m_badge)
        return;
    const QString nom = m_utilisateur->nom.trimmed();
    // The first character, whole even when it takes two UTF-16 units.
    const QString initiale = nom.left(!nom.isEmpty() && nom.front().isHighSurrogate() ? 2 : 1);
    // For example a name of "  zoé " shows "Z" on the badge and "zoé" as the name; an empty name
    // shows "?" and "Mon compte".
    m_badge->setText(nom.isEmpty() ? QStringLiteral("?") : initiale.toUpper());
    m_name->setText(nom.isEmpty() ? QStringLiteral("Mon compte") : nom);
    m_role->setText(roleDescription(m_utilisateur->role));
    const QString telephone = m_utilisateur->telephone.value_or(QString());
    m_telephone->setText(telephone);
    // An absent or empty telephone hides its line instead of leaving a blank row.
    m_telephone->setVisible(!telephone.isEmpty());
}

void ProfilPage::selectEntry(int index)
{
    // An index outside the three entries is ignored.
    if (index < informations || index > langue)
        return;
    m_selectedIndex = index;
    showSelection();
}

void ProfilPage::showSelection()
{
    if (!m_panels)
        return;
    // The card fits the panel shown, not the tallest of the three.
    for (int i = 0; i < m_panels->count(); ++i) {
        // Ignored panels give the stack no size hint, so the card follows the height of the shown
        // one.
        const QSizePolicy::Policy policy = i == m_selectedIndex ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        m_panels->widget(i)->setSizePolicy(policy, policy);
    }
    m_panels->setCurrentIndex(m_selectedIndex);
    m_panels->updateGeometry();
    // The chosen menu row is marked and its icon takes the primary colour; the others go grey.
    for (int i = 0; i < m_entries.size(); ++i) {
        const bool chosen = i == m_selectedIndex;
        markRow(m_entries[i], chosen);
        m_entries[i]->setIcon(entryIcon(i, chosen ? kPrimary : QColor(0x616161)));
    }
}

void ProfilPage::showLanguage()
{
    const bool english = Validators::englishInterface();
    for (int i = 0; i < m_languages.size(); ++i) {
        // The English row is marked when the interface is English, the French row otherwise.
        markRow(m_languages[i], (i == 1) == english);
    }
}

void ProfilPage::placeBlocks()
{
    if (!m_blocks)
        return;
    // A mobile-wide window stacks the blocks with no stretch; a wider one shares extra width
    // between them in the ratio 2 to 3.
    const bool mobile = isMobile(this);
    m_blocks->setDirection(mobile ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_blocks->setStretch(0, mobile ? 0 : 2);
    m_blocks->setStretch(1, mobile ? 0 : 3);
}

// The layout is rechecked on each resize, so crossing the mobile width swaps row and column.
void ProfilPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBlocks();
}
