#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>

#include "engine/method_channel.h"

namespace engine {

// Raised when a service is looked up that was never registered, or whose start failed;
// reason() is then the failure that the host recorded for it.
class MissingService : public std::runtime_error {
public:
    explicit MissingService(const QString& name, const QString& reason = {});
    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }

private:
    QString m_name;
    QString m_reason;
};

// The host registers the native services here before the App's entry runs; the App and the
// tests look them up by name. A service is any object, held by shared pointer with its type.
class ServiceRegistry {
public:
    template <class T>
    void provide(const QString& name, std::shared_ptr<T> service)
    {
        provideErased(name, std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(service)));
    }

    // Null when nothing, or something of another type, is registered under name.
    template <class T>
    std::shared_ptr<T> find(const QString& name) const
    {
        return std::static_pointer_cast<T>(findErased(name, std::type_index(typeid(T))));
    }

    template <class T>
    std::shared_ptr<T> get(const QString& name) const
    {
        auto service = find<T>(name);
        if (!service)
            throw MissingService(name, failure(name));
        return service;
    }

    // Records that the service could not be started, with a reason meant for the user.
    void provideFailure(const QString& name, const QString& reason);
    // The recorded failure, empty when none.
    QString failure(const QString& name) const;

    bool contains(const QString& name) const;
    void remove(const QString& name);
    // Names in the order they were first registered.
    QStringList names() const;

    // Named method channels between the App and the native side.
    MethodChannel& channel(const QString& name);

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> service;
    };

    void provideErased(const QString& name, std::type_index type, std::shared_ptr<void> service);
    std::shared_ptr<void> findErased(const QString& name, std::type_index type) const;

    std::map<QString, Entry> m_services;
    std::map<QString, QString> m_failures;
    QStringList m_order;
    std::map<QString, std::unique_ptr<MethodChannel>> m_channels;
};

} // namespace engine
