#include "widgets/sport/presence_rows.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/icons.h"

namespace {

constexpr QRgb kSurPlace = 0xFF4CAF50;
constexpr QRgb kParti = 0xFF607D8B;
constexpr int kNumberWidth = 40;
constexpr int kStatusWidth = 110;
constexpr int kMenuWidth = 48;

QString rgba(const QColor& color, double opacity)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

// Named for the list's one style sheet: a sheet per widget costs too much on a busy day.
ElidedLabel* cellLabel(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new ElidedLabel(text, parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// The columns of the table: "#" 40 px, the five texts 3 : 2 : 1 : 1 : 1, status 110 px, menu 48 px.
void addColumns(QHBoxLayout* row, const QList<QWidget*>& cells)
{
    // Only the stretch shares the free width: no cell's own size hint may tilt it.
    static const int kStretch[] = { 0, 3, 2, 1, 1, 1, 0, 0 };
    static const int kFixed[] = { kNumberWidth, 0, 0, 0, 0, 0, kStatusWidth, kMenuWidth };
    for (int i = 0; i < cells.size(); ++i) {
        if (kFixed[i] > 0) {
            cells[i]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            cells[i]->setFixedWidth(kFixed[i]);
        } else {
            cells[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        row->addWidget(cells[i], kStretch[i]);
    }
}

QWidget* statusCell(bool surPlace, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PresenceStatutBadge(surPlace, cell));
    layout->addStretch();
    return cell;
}

} // namespace

PresenceStatutBadge::PresenceStatutBadge(bool surPlace, QWidget* parent) :
    QLabel(surPlace ? QStringLiteral("Sur place") : QStringLiteral("Parti"), parent)
{
    setObjectName(surPlace ? QStringLiteral("badgeSurPlace") : QStringLiteral("badgeParti"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

PresenceCompteur::PresenceCompteur(const QString& label, const QIcon& icon, const QColor& color, QWidget* parent) :
    QFrame(parent), m_value(new QLabel(QStringLiteral("—"), this))
{
    setObjectName(QStringLiteral("compteur"));
    setStyleSheet(QStringLiteral("QFrame#compteur { background: white; border: 1px solid %1; border-radius: 12px; }")
                      .arg(rgba(color, 0.35)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* badge = new QLabel(this);
    badge->setPixmap(icon.pixmap(24, 24));
    badge->setFixedSize(44, 44);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 22px;").arg(rgba(color, 0.12)));
    layout->addWidget(badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(label, this);
    title->setStyleSheet(QStringLiteral("color: #616161; font-size: 13px;"));
    m_value->setObjectName(QStringLiteral("compteurValue"));
    m_value->setStyleSheet(QStringLiteral("color: %1; font-size: 24px; font-weight: bold;").arg(color.name()));
    texts->addWidget(title);
    texts->addWidget(m_value);
    layout->addLayout(texts, 1);
}

void PresenceCompteur::setValue(std::optional<int> value)
{
    m_value->setText(value ? QString::number(*value) : QStringLiteral("—"));
}

QString PresenceCompteur::valueText() const
{
    return m_value->text();
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent), m_text(text)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(
        area, int(alignment() | Qt::TextSingleLine), fontMetrics().elidedText(m_text, Qt::ElideRight, area.width()));
}

PresenceRow::PresenceRow(const PresenceRowTexts& texts, bool wide, QWidget* parent) :
    QFrame(parent), m_texts(texts), m_menu(new QToolButton(this))
{
    setObjectName(QStringLiteral("presenceRow"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    m_menu->setObjectName(QStringLiteral("presenceMenu"));
    m_menu->setIcon(icons::moreVertical(QColor(0x61, 0x61, 0x61)));
    m_menu->setToolTip(QStringLiteral("Actions"));
    m_menu->setAutoRaise(true);
    m_menu->setCursor(Qt::ArrowCursor);
    if (wide)
        buildWide();
    else
        buildNarrow();
}

QString PresenceRow::listStyleSheet()
{
    const QColor surPlace = QColor::fromRgba(kSurPlace);
    const QColor parti = QColor::fromRgba(kParti);
    return QStringLiteral("QFrame#presenceRow { background: white; } QFrame#presenceRow:hover { background: #fafafa; }"
                          " QFrame#rowDivider { background: #eeeeee; }"
                          " QLabel#cellNom { font-weight: 600; } QLabel#cellNumero { color: %5; }"
                          " QLabel#cellTitre { font-weight: 600; font-size: 15px; }"
                          " QLabel#cellSousTitre { color: %5; }"
                          " QLabel#badgeSurPlace, QLabel#badgeParti { border-radius: 10px; padding: 3px 10px;"
                          " font-weight: 600; font-size: 12px; }"
                          " QLabel#badgeSurPlace { color: %1; background: %2; }"
                          " QLabel#badgeParti { color: %3; background: %4; }")
        .arg(surPlace.name(), rgba(surPlace, 0.12), parti.name(), rgba(parti, 0.12), theme::css(theme::kTextMuted));
}

QWidget* PresenceRow::header(QWidget* parent)
{
    auto* band = new QFrame(parent);
    band->setObjectName(QStringLiteral("presenceHeader"));
    band->setStyleSheet(QStringLiteral("QFrame#presenceHeader { background: #f5f5f5; }"
                                       " QLabel { color: #616161; font-weight: bold; font-size: 12px; }"));
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(12, 10, 12, 10);
    QList<QWidget*> cells;
    for (const char* title : { "#", "MEMBRE", "TÉLÉPHONE", "ARRIVÉE", "DÉPART", "DURÉE", "STATUT", "" })
        cells.append(cellLabel(QString::fromUtf8(title), band));
    addColumns(layout, cells);
    return band;
}

void PresenceRow::buildWide()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* membre = new QWidget(this);
    auto* membreLayout = new QHBoxLayout(membre);
    membreLayout->setContentsMargins(0, 0, 0, 0);
    membreLayout->setSpacing(6);
    membreLayout->addWidget(cellLabel(m_texts.nom, membre, QStringLiteral("cellNom")), 1);
    if (m_texts.manuel) {
        auto* mark = new QLabel(membre);
        mark->setObjectName(QStringLiteral("manuelMark"));
        mark->setPixmap(icons::note(QColor(0x75, 0x75, 0x75)).pixmap(16, 16));
        mark->setToolTip(QStringLiteral("Saisie manuelle"));
        membreLayout->addWidget(mark);
    }
    m_numero = cellLabel(m_texts.numero, this, QStringLiteral("cellNumero"));
    m_duree = cellLabel(m_texts.duree, this);
    addColumns(layout,
        { m_numero, membre, cellLabel(m_texts.telephone, this), cellLabel(m_texts.arrivee, this),
            cellLabel(m_texts.depart, this), m_duree, statusCell(m_texts.surPlace, this), m_menu });
}

void PresenceRow::buildNarrow()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 6, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = cellLabel(m_texts.nom, this, QStringLiteral("cellTitre"));
    m_subtitle = cellLabel(sousTitre(), this, QStringLiteral("cellSousTitre"));
    texts->addWidget(title);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);
    layout->addWidget(new PresenceStatutBadge(m_texts.surPlace, this));
    layout->addWidget(m_menu);
}

QString PresenceRow::sousTitre() const
{
    return QStringLiteral("Arrivée ") + m_texts.arrivee + QStringLiteral(" · Départ ") + m_texts.depart
        + QStringLiteral(" · ") + m_texts.duree;
}

void PresenceRow::setDuree(const QString& duree)
{
    if (duree == m_texts.duree)
        return;
    m_texts.duree = duree;
    if (m_duree)
        m_duree->setText(duree);
    if (m_subtitle)
        m_subtitle->setText(sousTitre());
}

void PresenceRow::setNumero(const QString& numero)
{
    if (numero == m_texts.numero)
        return;
    m_texts.numero = numero;
    if (m_numero)
        m_numero->setText(numero);
}

void PresenceRow::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}
