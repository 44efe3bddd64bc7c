/*
 * Builds a fixed 56-px bar holding a back button and a title that takes the rest of the width. A
 * click on the button is re-emitted as backRequested, and setTitle and title pass straight through
 * to the label. The object names are the hooks the theme's style sheet styles.
 */
#include "widgets/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "widgets/icons.h"

namespace {
constexpr int kHeight = 56;
constexpr int kIconSize = 24;
} // namespace

TitleBar::TitleBar(const QString& title, QWidget* parent) :
    QWidget(parent), m_back(new QToolButton(this)), m_title(new QLabel(title, this))
{
    setObjectName(QStringLiteral("titleBar"));
    // Without this attribute a plain QWidget subclass would not paint a style-sheet background.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 16, 0);
    layout->setSpacing(8);

    m_back->setObjectName(QStringLiteral("titleBarBack"));
    m_back->setIcon(icons::chevron(Qt::LeftArrow, Qt::white, kIconSize));
    m_back->setIconSize(QSize(kIconSize, kIconSize));
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    connect(m_back, &QToolButton::clicked, this, &TitleBar::backRequested);
    layout->addWidget(m_back);

    m_title->setObjectName(QStringLiteral("titleBarTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // Stretch 1 gives the title all the remaining width and keeps the button at the left.
    layout->addWidget(m_title, 1);
}

void TitleBar::setTitle(const QString& title)
{
    m_title->setText(title);
}

QString TitleBar::title() const
{
    return m_title->text();
}
