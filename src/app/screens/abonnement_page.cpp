#include "screens/abonnement_page.h"

#include <QResizeEvent>
#include <QToolButton>
#include <QUuid>

#include "models/user_action.h"
#include "theme.h"
#include "utils/form_builder.h"
#include "utils/helpers.h"

namespace {
constexpr int kAddButtonSize = 56;
constexpr int kAddButtonMargin = 24;

QString newListKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

AbonnementPage::AbonnementPage(QWidget* parent) :
    QWidget(parent), m_listKey(newListKey()), m_addButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("abonnementPage"));
    m_addButton->setObjectName(QStringLiteral("addAbonnementButton"));
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setToolTip(QStringLiteral("Nouvel abonnement"));
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setFixedSize(kAddButtonSize, kAddButtonSize);
    m_addButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border-radius: %2px;"
                                              " font-size: 28px; font-weight: bold; }")
                                   .arg(QColor::fromRgba(theme::kPrimary).name())
                                   .arg(kAddButtonSize / 2));
    connect(m_addButton, &QToolButton::clicked, this, [this] { showAddAbonnementWidget(); });
    // The right to sell can change while the page is open (the role editor, a live role).
    QPointer<AbonnementPage> self(this);
    m_rolesListener = RolePermissionService::instance().addListener([self] {
        if (self)
            self->updateAddButton();
    });
    updateAddButton();

    try {
        listenUserUpdate();
    } catch (const std::exception&) {
        // Nobody signed in (a page shown alone): there is no user document to follow.
    }
    getProgrammes();
}

AbonnementPage::~AbonnementPage()
{
    RolePermissionService::instance().removeListener(m_rolesListener);
}

QAbstractButton* AbonnementPage::addButton() const
{
    return m_addButton;
}

void AbonnementPage::updateAddButton()
{
    m_addButton->setVisible(MakeForm::currentUserCan(UserAction::ajouterModifierAbonnement));
    placeAddButton();
}

void AbonnementPage::placeAddButton()
{
    m_addButton->move(width() - kAddButtonSize - kAddButtonMargin, height() - kAddButtonSize - kAddButtonMargin);
    m_addButton->raise();
}

void AbonnementPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

void AbonnementPage::refreshList()
{
    m_listKey = newListKey();
    m_loading = true;
    Q_EMIT listKeyChanged(m_listKey);
}

QCoro::Task<> AbonnementPage::getProgrammes()
{
    QPointer<AbonnementPage> self(this);
    QList<Programme> read;
    try {
        const docdb::QuerySnapshot snapshot = co_await Programme::get().get();
        for (const docdb::DocumentSnapshot& doc : snapshot.docs())
            read.append(Programme::fromJson(doc.id(), doc.data()));
    } catch (const std::exception&) {
        // The list stays as it was (a document of the wrong shape fails the whole read); a sale
        // then reads its programme by id.
        co_return;
    }
    if (!self)
        co_return;
    self->programmes = read;
    Q_EMIT self->programmesChanged();
}
