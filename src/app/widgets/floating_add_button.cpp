/*
 * Places a round plus button at the bottom right of its parent page and keeps it there by
 * filtering the page's resize events. Its visibility follows MakeForm::currentUserCan for its
 * right. That is checked at construction and again whenever RolePermissionService calls the
 * listener registered here, which the destructor removes.
 */
#include "widgets/floating_add_button.h"

#include <QEvent>
#include <QPointer>

#include "theme.h"
#include "utils/form_builder.h"
#include "widgets/paginated_list_view.h"

// The lists scroll on far enough that their last row comes out from under the button.
static_assert(FloatingAddButton::kSize + FloatingAddButton::kMargin <= PaginatedListView::kBottomRoom);

FloatingAddButton::FloatingAddButton(const QString& toolTip, UserAction right, QWidget* page) :
    QToolButton(page), m_right(right)
{
    setText(QStringLiteral("+"));
    setToolTip(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSize, kSize);
    setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border-radius: %2px;"
                                 " font-size: 28px; font-weight: bold; }")
                      .arg(QColor::fromRgba(theme::kPrimary).name())
                      .arg(kSize / 2));
    page->installEventFilter(this);
    // The listener tests the QPointer, so a call that reaches an already deleted button does
    // nothing.
    QPointer<FloatingAddButton> self(this);
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (self)
            self->readRight();
    });
    readRight();
}

FloatingAddButton::~FloatingAddButton()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

void FloatingAddButton::readRight()
{
    setVisible(MakeForm::currentUserCan(m_right));
    place();
}

void FloatingAddButton::place()
{
    if (QWidget* page = parentWidget())
        move(page->width() - kSize - kMargin, page->height() - kSize - kMargin);
    raise();
}

bool FloatingAddButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QToolButton::eventFilter(watched, event);
}
