#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>

#include "engine/method_channel.h"

namespace engine {

class MissingService : public std::runtime_error {
public:
    explicit MissingService(const QString& name)
        : std::runtime_error("No service registered under \"" + name.toStdString() + "\"")
    {
    }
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
            throw MissingService(name);
        return service;
    }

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
    QStringList m_order;
    std::map<QString, std::unique_ptr<MethodChannel>> m_channels;
};

} // namespace engine
