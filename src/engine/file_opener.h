#pragma once

#include <QString>
#include <functional>
#include <utility>

namespace engine {

// Opens a file with the application the system associates with it. The host provides the
// desktop's opener; tests provide their own function.
class FileOpener {
public:
    using Function = std::function<bool(const QString& path)>;

    explicit FileOpener(Function open) : m_open(std::move(open)) { }

    // Whether the system accepted the request; what the application then does is not known.
    bool open(const QString& path) const { return m_open && m_open(path); }

private:
    Function m_open;
};

} // namespace engine
