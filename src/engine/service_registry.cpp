/*
 * Keeps services and recorded start failures in two maps keyed by name, with at most one of the
 * two per name. A list keeps the names in order of first registration. Lookups compare the stored
 * type_index, so asking for another type yields null. Channels are created on first request and
 * kept for the registry's life.
 */
#include "engine/service_registry.h"

namespace engine {

MissingService::MissingService(const QString& name, const QString& reason)
    : std::runtime_error(reason.isEmpty() ? ("No service registered under \"" + name.toStdString() + "\"")
                                          : reason.toStdString()),
      m_name(name),
      m_reason(reason)
{
}

void ServiceRegistry::provideErased(const QString& name, std::type_index type, std::shared_ptr<void> service)
{
    // Re-providing an existing name keeps its original position in names().
    if (!m_services.count(name))
        m_order.append(name);
    m_services.insert_or_assign(name, Entry{type, std::move(service)});
    // A successful registration clears any failure recorded earlier under the same name.
    m_failures.erase(name);
}

void ServiceRegistry::provideFailure(const QString& name, const QString& reason)
{
    // The name joins the order only when neither map already holds it.
    if (!m_services.count(name) && !m_failures.count(name))
        m_order.append(name);
    m_services.erase(name);
    m_failures.insert_or_assign(name, reason);
}

QString ServiceRegistry::failure(const QString& name) const
{
    auto it = m_failures.find(name);
    return it == m_failures.end() ? QString() : it->second;
}

std::shared_ptr<void> ServiceRegistry::findErased(const QString& name, std::type_index type) const
{
    auto it = m_services.find(name);
    // Types must match exactly; a service registered as a derived type is not found under its base
    // type.
    if (it == m_services.end() || it->second.type != type)
        return nullptr;
    return it->second.service;
}

bool ServiceRegistry::contains(const QString& name) const
{
    return m_services.count(name) > 0;
}

void ServiceRegistry::remove(const QString& name)
{
    m_services.erase(name);
    m_failures.erase(name);
    m_order.removeAll(name);
}

QStringList ServiceRegistry::names() const
{
    return m_order;
}

MethodChannel& ServiceRegistry::channel(const QString& name)
{
    // operator[] inserts an empty slot on the first request. The channel is held by unique_ptr, so
    // its address, which its endpoints rely on, never moves; remove() leaves channels alone.
    auto& slot = m_channels[name];
    if (!slot)
        slot = std::make_unique<MethodChannel>(name);
    return *slot;
}

} // namespace engine
