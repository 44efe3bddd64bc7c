#pragma once

#include <QWidget>
#include <memory>

#include <qcoro/qcorotask.h>

#include "engine/subscription.h"

class QStackedLayout;
namespace kvstore {
class Store;
}

// The root's home view: nothing until the first screens are loaded, a progress indicator
// until the sign-in state is known, then the hub or the sign-in screen.
class HomeView : public QWidget {
    Q_OBJECT
public:
    enum class Stage { loading, waitingForAuth, signIn, hub };

    explicit HomeView(std::shared_ptr<kvstore::Store> box, QWidget* parent = nullptr);
    Stage stage() const { return m_stage; }

private:
    QCoro::Task<> run();
    QCoro::Task<> loadLibray();
    void route(bool signedIn);
    void show(Stage stage, QWidget* content);

    std::shared_ptr<kvstore::Store> m_box;
    QStackedLayout* m_layout;
    engine::Subscription m_authSubscription;
    Stage m_stage = Stage::loading;
};
