#pragma once

#include <QString>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/docdb/value.h"

// ---- The JSON form of the local copies, and ids as text ----

// A value that has no JSON form (a timestamp, a write sentinel), or JSON text that does not
// decode: the local copies of the store hold JSON values only.
class LocalJsonError : public std::exception {
public:
    explicit LocalJsonError(QString message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// Keeps integers and reals apart (1500 and 1500.0) and map keys in their order.
nlohmann::ordered_json toLocalJson(const docdb::Value& value);
docdb::Value fromLocalJson(const nlohmann::ordered_json& json);
QString encodeLocalJson(const docdb::Value& value);
// Throws LocalJsonError when the text is not JSON.
docdb::Value decodeLocalJson(const QString& text);

// An enterprise or shop id as text: a number as its decimal text; none for null, lists and maps.
std::optional<QString> idAsText(const docdb::Value& id);
