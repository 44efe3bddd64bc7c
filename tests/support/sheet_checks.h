#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <functional>

#include "theme.h"

namespace testsupport {

// One row of the sheet tables: what is opened, and how (the sheet or dialog it shows).
struct SheetCase {
    const char* what;
    std::function<QWidget*()> open;
};

namespace detail {

inline QRect globalRect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

inline QString nameOf(const QAbstractButton* button)
{
    QString name = button->text();
    if (name.isEmpty())
        name = button->toolTip();
    if (name.isEmpty())
        name = button->objectName();
    return QStringLiteral("\u00AB") + name + QStringLiteral("\u00BB");
}

// The viewport of a scroll area: what lies inside it is reached by scrolling.
inline const QAbstractScrollArea* scrolledBy(const QWidget* widget)
{
    auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget ? area : nullptr;
}

// The commonest colour of a picture: a button's own background. Colours are counted in coarse
// steps, so that a gradient (the style's buttons) counts as one colour, its mean.
inline QColor commonest(const QImage& picture)
{
    struct Bucket {
        int count = 0;
        qint64 r = 0, g = 0, b = 0;
    };
    QHash<QRgb, Bucket> buckets;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            Bucket& bucket = buckets[(pixel >> 4) & 0x0F0F0Fu];
            ++bucket.count;
            bucket.r += qRed(pixel);
            bucket.g += qGreen(pixel);
            bucket.b += qBlue(pixel);
        }
    }
    Bucket best;
    for (const Bucket& bucket : std::as_const(buckets)) {
        if (bucket.count > best.count)
            best = bucket;
    }
    if (best.count == 0)
        return Qt::white;
    return QColor(int(best.r / best.count), int(best.g / best.count), int(best.b / best.count));
}

// How a button's label or icon stands out from its background: a text label by its colour (an
// icon beside it would stand out in its stead), an icon by its strongest pixel.
inline double labelContrast(QAbstractButton* button, const QImage& picture)
{
    const QColor background = commonest(picture);
    button->ensurePolished();
    if (!button->text().isEmpty())
        return theme::contrastRatio(button->palette().color(QPalette::ButtonText), background);
    double best = 1.0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            best = std::max(best, theme::contrastRatio(QColor::fromRgb(picture.pixel(x, y)), background));
    }
    return best;
}

// A solid button's label that touches the edges of its background.
inline bool squeezed(QAbstractButton* button)
{
    auto* push = qobject_cast<QPushButton*>(button);
    if (!push || push->isFlat() || push->text().isEmpty())
        return false;
    QStyleOptionButton option;
    option.initFrom(push);
    option.text = push->text();
    const QRect bevel = push->style()->subElementRect(QStyle::SE_PushButtonBevel, &option, push);
    const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
    constexpr int kRoom = 4; // on each side, as the style gives its own buttons
    return bevel.width() < push->fontMetrics().horizontalAdvance(push->text()) + icon + 2 * kRoom;
}

} // namespace detail

// The App's palette and style sheet while it lives, as the App starts with them.
class ScopedTheme {
public:
    ScopedTheme() : m_palette(QApplication::palette()), m_styleSheet(qApp->styleSheet()) { theme::apply(*qApp); }
    ~ScopedTheme()
    {
        qApp->setStyleSheet(m_styleSheet);
        QApplication::setPalette(m_palette);
    }
    ScopedTheme(const ScopedTheme&) = delete;
    ScopedTheme& operator=(const ScopedTheme&) = delete;

private:
    QPalette m_palette;
    QString m_styleSheet;
};

// What keeps a person from seeing or reaching the buttons of an overlay (a bottom sheet's
// content, or a dialog) over a window: a button that reaches past the window or is cut by one of
// its holders (a scroll area's content only needs to fit across: it scrolls into view), or one
// whose label or icon does not stand out from its background (3:1), or a solid one whose label
// has no room. Empty when all is well.
inline QStringList buttonProblems(QWidget* window, QWidget* overlay)
{
    QApplication::processEvents();
    QStringList problems;
    const QRect windowRect = detail::globalRect(window);
    QWidget* painted = overlay->window();
    const QImage picture = painted->grab().toImage();
    for (QAbstractButton* button : overlay->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(painted) || button->width() <= 0 || button->height() <= 0)
            continue;
        const QString name = detail::nameOf(button);
        // Where the button can be brought: scrolling moves it along the viewport's height.
        QRect reach = detail::globalRect(button);
        bool inView = true;
        for (const QWidget* holder = button->parentWidget(); holder && holder != painted;
             holder = holder->parentWidget()) {
            const QRect held = detail::globalRect(holder);
            if (detail::scrolledBy(holder)) {
                inView = inView && held.contains(reach);
                reach = QRect(reach.left(), held.top(), reach.width(), std::min(reach.height(), held.height()));
            }
            if (!held.contains(reach)) {
                problems << name + QStringLiteral(" is cut by ") + holder->metaObject()->className() + QLatin1Char(' ')
                        + holder->objectName();
                inView = false;
                break;
            }
        }
        if (!windowRect.contains(reach)) {
            problems << name + QStringLiteral(" reaches past the window");
            continue;
        }
        if (detail::squeezed(button))
            problems << name + QStringLiteral(" is squeezed");
        if (!inView || !button->isEnabled())
            continue;
        // A styled button's own background may stand inside a margin.
        QRect face = button->rect();
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            QStyleOptionButton option;
            option.initFrom(push);
            face = push->style()->subElementRect(QStyle::SE_PushButtonBevel, &option, push);
        }
        const QRect onPicture(button->mapTo(painted, face.topLeft()) * picture.devicePixelRatio(),
            face.size() * picture.devicePixelRatio());
        const double contrast = detail::labelContrast(button, picture.copy(onPicture));
        if (contrast < theme::kIconContrast)
            problems << name + QStringLiteral(" can't be seen: ") + QString::number(contrast, 'f', 2) + ":1";
    }
    return problems;
}

// The buttons of an overlay that a widget laid over it (a notice) hides, even in part.
inline QStringList coveredButtons(QWidget* overlay, QWidget* cover)
{
    QStringList covered;
    const QRect over = detail::globalRect(cover);
    for (QAbstractButton* button : overlay->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(overlay->window()) && detail::globalRect(button).intersects(over))
            covered << detail::nameOf(button);
    }
    return covered;
}

// The texts of a widget that do not read on what lies under them (4.5:1), with their colours.
// Labels whose colour is fixed elsewhere are left alone: name them in `fixed`.
inline QStringList unreadableTexts(QWidget* root, const QStringList& fixed = {})
{
    QApplication::processEvents();
    QWidget* painted = root->window();
    const QImage picture = painted->grab().toImage();
    QStringList problems;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(painted) || label->text().trimmed().isEmpty() || label->width() <= 0
            || label->height() <= 0 || fixed.contains(label->objectName()))
            continue;
        // Only what is on the screen now: a scroll area's content out of view is drawn elsewhere.
        QRect shown(label->mapTo(painted, QPoint(0, 0)), label->size());
        for (const QWidget* holder = label->parentWidget(); holder && holder != painted;
             holder = holder->parentWidget())
            shown &= QRect(holder->mapTo(painted, QPoint(0, 0)), holder->size());
        if (shown.height() < label->height() / 2 || shown.width() < label->width() / 2)
            continue;
        label->ensurePolished();
        const QRect inside(shown.topLeft() * picture.devicePixelRatio(), shown.size() * picture.devicePixelRatio());
        const QColor text = label->palette().color(label->foregroundRole());
        const QColor background = detail::commonest(picture.copy(inside));
        const double ratio = theme::contrastRatio(text, background);
        if (ratio < theme::kTextContrast)
            problems << QStringLiteral("\u00AB") + label->text().left(40) + QStringLiteral("\u00BB ") + text.name()
                    + QStringLiteral(" on ") + background.name() + QStringLiteral(": ") + QString::number(ratio, 'f', 2)
                    + QStringLiteral(":1");
    }
    return problems;
}

} // namespace testsupport
