#pragma once

#include "engine/coded_error.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/listener_list.h"

namespace kvstore {

// A failure of the store. code() is one of "io" (the file could not be read or written),
// "corrupt" (the file is not a store) or "unsupported" (a value of a kind the store can't keep).
class Error : public engine::CodedError {
public:
    using engine::CodedError::CodedError;
};

// The local key-value container: every value lives in memory for synchronous reads, and the
// whole container is one JSON file that each write replaces atomically and syncs to disk before
// it returns. Kinds survive a reopen: bool, 64-bit integer (int and qint64 read back as qint64),
// double, text and list of texts (a one-element or empty list stays a list).
class Store {
public:
    // Opens the store at filePath, creating its directory (mode 0700) if needed; a missing file is
    // an empty store. Throws Error when the file can't be read or isn't a store.
    static std::unique_ptr<Store> open(const QString& filePath);

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    const QString& filePath() const { return m_filePath; }

    // Invalid QVariant when absent.
    QVariant get(const QString& key) const;
    bool contains(const QString& key) const;
    // In the order of the keys' text.
    QStringList keys() const;

    // Persisted before they return; on failure they throw Error and the value in memory is unchanged.
    void put(const QString& key, const QVariant& value);
    // Removing an absent key does nothing and writes nothing.
    void remove(const QString& key);

    // Calls listener with the key after each successful put or remove, on the event loop
    // (never inside the write itself).
    engine::Subscription onChanged(std::function<void(const QString& key)> listener);

private:
    explicit Store(QString filePath);
    void persist(const std::map<QString, QVariant>& values) const;

    QString m_filePath;
    std::map<QString, QVariant> m_values;
    engine::ListenerList<QString> m_listeners;
};

} // namespace kvstore
