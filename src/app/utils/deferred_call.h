#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>

// A tap handler that runs `run` on target once the tap's own event is over (the handler may
// replace the list, and the tapped widget with it), and not at all once target is gone.
template<class T> std::function<void()> deferredTo(T* target, std::function<void(T*)> run)
{
    QPointer<T> self(target);
    return [self, run = std::move(run)] {
        QTimer::singleShot(0, self, [self, run] {
            if (self)
                run(self);
        });
    };
}
