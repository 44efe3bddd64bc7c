/*
 * Keeps at most one loading overlay over the global navigator's window, tracked through a
 * file-level guarded pointer. show() deletes any earlier overlay and builds a new one. dismiss()
 * marks the current one as leaving and fades it out, deleting it when the fade ends; from then on
 * current() no longer reports it. LoadingScope pairs one show() with one dismiss() and keeps a
 * trigger widget disabled in between.
 */
#include "widgets/loading_indicator.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "navigator.h"
#include "widgets/circular_progress.h"

namespace {
// Becomes null when the overlay is destroyed, including by the deleteLater at the end of its
// fade-out.
QPointer<LoadingIndicator> g_current;
constexpr int kFadeMs = 200;
} // namespace

LoadingIndicator::LoadingIndicator(QWidget* window) : QWidget(window), m_opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("loadingIndicator"));
    // No barrier: clicks and keys reach the screen underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGraphicsEffect(m_opacity);
    // Starts fully transparent; show() then fades it up to 1 over kFadeMs.
    m_opacity->setOpacity(0);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("loadingBox"));
    box->setStyleSheet(QStringLiteral("QWidget#loadingBox { background: rgba(0,0,0,190); border-radius: 10px; }"
                                      "QLabel { color: white; font-size: 14px; background: transparent; }"));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(24, 20, 24, 20);
    inner->addWidget(new CircularProgress(box), 0, Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("Merci de patienter..."), box);
    text->setObjectName(QStringLiteral("loadingText"));
    text->setTextFormat(Qt::PlainText);
    inner->addWidget(text, 0, Qt::AlignCenter);
    layout->addWidget(box);
    // Resizes of the window reach eventFilter, which keeps the overlay covering the whole window.
    window->installEventFilter(this);
    place();
}

LoadingIndicator* LoadingIndicator::current()
{
    // An overlay that is fading out still exists but counts as not shown, so isShown() turns false
    // as soon as dismiss() runs.
    return g_current && !g_current->m_leaving ? g_current.data() : nullptr;
}

bool LoadingIndicator::isShown()
{
    return current() != nullptr;
}

void LoadingIndicator::show()
{
    // Deleting at once, even during a fade-out, leaves a single overlay; without a navigator
    // nothing new is shown.
    if (g_current)
        delete g_current.data();
    Navigator* navigator = Navigator::global();
    if (!navigator)
        return;
    auto* indicator = new LoadingIndicator(navigator->window());
    g_current = indicator;
    indicator->QWidget::show();
    // Raised above the window's other children, which may have been created after the window's own
    // layout.
    indicator->raise();
    indicator->fadeTo(1, false);
}

void LoadingIndicator::dismiss()
{
    if (LoadingIndicator* indicator = current()) {
        indicator->m_leaving = true;
        indicator->fadeTo(0, true);
    }
}

void LoadingIndicator::fadeTo(qreal opacity, bool deleteAtEnd)
{
    // The running fade was started with DeleteWhenStopped, so stopping it also deletes it. With no
    // start value set, the new fade starts from the current opacity.
    if (m_fade)
        m_fade->stop();
    m_fade = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade->setDuration(kFadeMs);
    m_fade->setEndValue(opacity);
    // Only the fade-out deletes the overlay, and only once its animation finishes.
    if (deleteAtEnd)
        connect(m_fade, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LoadingIndicator::place()
{
    if (QWidget* window = parentWidget())
        setGeometry(window->rect());
}

bool LoadingIndicator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

// Paints nothing itself; the dark rounded box comes from the child's style sheet.
void LoadingIndicator::paintEvent(QPaintEvent*) { }

LoadingScope::LoadingScope(QWidget* trigger) : m_trigger(trigger)
{
    if (m_trigger)
        m_trigger->setEnabled(false);
    LoadingIndicator::show();
}

LoadingScope::~LoadingScope()
{
    end();
}

void LoadingScope::end()
{
    // Makes end() run once, so an explicit end() followed by the destructor dismisses only once.
    if (m_ended)
        return;
    m_ended = true;
    LoadingIndicator::dismiss();
    // The guarded pointer is null if the trigger was destroyed during the operation.
    if (m_trigger)
        m_trigger->setEnabled(true);
}
