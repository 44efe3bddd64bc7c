/*
 * Shows one member's NFC card state and offers the card actions. The constructor reads the member
 * once: aUneCarte picks the accent (brand colour with a card, orange without), the state text, the
 * help line and which buttons addButtons makes. The buttons start the coroutines _remplacer and
 * _liberer. Each copies the member and onChanged, asks for confirmation, shows loading over the
 * panel around the service call, reports the result and runs onChanged after a success. The panel
 * never redraws itself after a change.
 */
#include "widgets/sport/membre_carte_nfc_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/membre_carte_service.h"
#include "theme.h"
#include "utils/error_text.h"
#include "utils/form_builder.h"
#include "widgets/icons.h"
#include "widgets/loading_indicator.h"
#include "widgets/sport/nfc_scan_sheets.h"
#include "widgets/text_labels.h"

namespace {

// The orange of "Libérer la carte" and of a member without a card, in a shade that reads on white.
const QColor kOrange = QColor::fromRgba(theme::kWarning);

// Takes the colour by value and returns the copy with the new alpha.
QColor at(QColor color, double opacity)
{
    color.setAlphaF(opacity);
    return color;
}

// Writes the colour as a stylesheet rgba() with the alpha as a fraction to two decimals, e.g.
// opacity 0.06 gives "0.06".
QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 2);
}

} // namespace

MembreCarteNfcPanel::MembreCarteNfcPanel(const Membre& membre, std::function<void()> onChanged, QWidget* parent) :
    QFrame(parent), m_membre(membre), m_onChanged(std::move(onChanged))
{
    const bool avecCarte = aUneCarte(m_membre);
    const QColor brand = QColor::fromRgba(theme::kPrimary);
    const QColor accent = avecCarte ? brand : kOrange;
    setObjectName(QStringLiteral("membreCarteNfcPanel"));
    // The background is the accent at 6% opacity; the border is the accent at 35% with a card and
    // 40% without.
    setStyleSheet(QStringLiteral("#membreCarteNfcPanel { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(rgba(at(accent, 0.06)), rgba(at(accent, avecCarte ? 0.35 : 0.40))));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(icons::nfc(accent, 22).pixmap(22, 22));
    first->addWidget(icon);
    auto* etat = plainLabel(avecCarte ? QStringLiteral("Carte : ") + MembreCarteService::afficherUid(m_membre.cardUuid)
                                      : QStringLiteral("Aucune carte NFC active"),
        QStringLiteral("font-size: 15px; font-weight: bold; color: #1f2933; background: transparent; border: none;"),
        this);
    etat->setObjectName(QStringLiteral("carteEtat"));
    first->addWidget(etat, 1);
    layout->addLayout(first);
    if (!avecCarte) {
        auto* aide = plainLabel(QStringLiteral("Carte perdue ou première attribution : scannez une nouvelle carte."),
            QStringLiteral("font-size: 13px; color: #4b5563; background: transparent; border: none;"), this);
        aide->setObjectName(QStringLiteral("carteAide"));
        aide->setWordWrap(true);
        layout->addWidget(aide);
    }
    addButtons(avecCarte);
}

bool MembreCarteNfcPanel::aUneCarte(const Membre& membre)
{
    // An identifier that is present but blank or only whitespace counts as no card; the members
    // table uses the same test for its card column.
    return membre.cardUuid && !membre.cardUuid->trimmed().isEmpty();
}

QPushButton* MembreCarteNfcPanel::button(const QString& text, const QString& name, bool filled, const QIcon& icon)
{
    auto* button = new QPushButton(icon, text, this);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    const QString brand = QColor::fromRgba(theme::kPrimary).name();
    // The filled style always uses the brand colour and the outlined one always uses orange; only
    // "Libérer la carte" is built outlined.
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { background: %1; color: white; font-weight: bold;"
                                                  " border: none; border-radius: 8px; padding: 8px 14px; }")
                                       .arg(brand)
                                 : QStringLiteral("QPushButton { background: transparent; color: %1; font-weight: bold;"
                                                  " border: 1px solid %1; border-radius: 8px; padding: 8px 14px; }")
                                       .arg(kOrange.name()));
    return button;
}

void MembreCarteNfcPanel::addButtons(bool avecCarte)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    if (avecCarte) {
        QPushButton* liberer = button(
            QStringLiteral("Libérer la carte"), QStringLiteral("libererButton"), false, icons::linkOff(kOrange, 18));
        // The returned task is not kept; the coroutine carries on by itself across its co_await
        // points.
        connect(liberer, &QPushButton::clicked, this, [this] { _liberer(); });
        row->addWidget(liberer);
    }
    QPushButton* remplacer
        = button(avecCarte ? QStringLiteral("Remplacer la carte") : QStringLiteral("Attribuer une carte"),
            avecCarte ? QStringLiteral("remplacerButton") : QStringLiteral("attribuerButton"), true,
            icons::nfc(Qt::white, 18));
    connect(remplacer, &QPushButton::clicked, this, [this] { _remplacer(); });
    row->addWidget(remplacer);
    // The button row goes in last, below the state line and the help line.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// The change and its notice go on when the panel is redrawn meanwhile: the write is the member's,
// not the panel's, and onChanged reaches the page through its own guard.
QCoro::Task<> MembreCarteNfcPanel::_remplacer()
{
    // After the first co_await the coroutine reads only these copies, never the panel's members.
    // trigger becomes null if the panel is destroyed in the meantime, and that pointer is what
    // LoadingScope receives.
    const Membre membre = m_membre;
    const std::function<void()> onChanged = m_onChanged;
    const QPointer<QWidget> trigger(this);
    const std::optional<QString> uid = co_await scannerCarteNfc();
    // No identifier means the scan sheet was closed without a card, so nothing is asked or
    // written.
    if (!uid)
        co_return;
    const QString texte = QStringLiteral("Attribuer la carte ") + MembreCarteService::afficherUid(*uid)
        + QStringLiteral(" à ") + membre.getFullName() + QStringLiteral(" ?");
    if (!co_await MessageBox::confirmed(texte, QStringLiteral("Remplacer la carte")))
        co_return;
    // Loading starts only after both dialogs, so it covers just the service call.
    LoadingScope loading(trigger);
    // The failure is stored rather than handled inside the catch, so loading.end() runs before
    // either message.
    std::exception_ptr echec;
    bool refusee = false;
    try {
        co_await MembreCarteService::remplacerCarte(membre, *uid);
    } catch (const MembreCarteException&) {
        refusee = true;
        echec = std::current_exception();
    } catch (...) {
        echec = std::current_exception();
    }
    loading.end();
    if (echec) {
        MakeForm::errorMessage(
            errorText(echec), refusee ? QStringLiteral("Carte indisponible") : QStringLiteral("Erreur"));
        co_return;
    }
    MakeForm::successMessage(
        QStringLiteral("La nouvelle carte est active pour ce membre."), QStringLiteral("Carte remplacée"));
    // Runs only after a success, and only when a callback was given.
    if (onChanged)
        onChanged();
}

// Follows the same steps as _remplacer without the scan, and uses a single error title.
QCoro::Task<> MembreCarteNfcPanel::_liberer()
{
    const Membre membre = m_membre;
    const std::function<void()> onChanged = m_onChanged;
    const QPointer<QWidget> trigger(this);
    const QString texte = QStringLiteral("La carte NFC sera dissociée de ") + membre.getFullName()
        + QStringLiteral(". Elle pourra être réattribuée à un autre membre. Continuer ?");
    if (!co_await MessageBox::confirmed(texte, QStringLiteral("Libérer la carte")))
        co_return;
    LoadingScope loading(trigger);
    std::exception_ptr echec;
    try {
        co_await MembreCarteService::libererCarte(membre);
    } catch (...) {
        echec = std::current_exception();
    }
    loading.end();
    if (echec) {
        MakeForm::errorMessage(errorText(echec), QStringLiteral("Erreur"));
        co_return;
    }
    MakeForm::successMessage(QStringLiteral("La carte n'est plus liée à ce membre."), QStringLiteral("Carte libérée"));
    if (onChanged)
        onChanged();
}
