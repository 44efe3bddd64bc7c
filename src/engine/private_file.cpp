/*
 * Writes files so that only the owner can read them and an interruption leaves the old or the new
 * content. replaceFilePrivately writes a mkstemp file beside the target, syncs and closes it,
 * renames it over the target, then syncs the directory. restrictToOwner tightens the mode of an
 * existing regular file. A small Fd wrapper closes descriptors on every exit path, including
 * throws.
 */
#include "engine/private_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

// Reads errno, so it must run before any other call can change it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// close() sets the descriptor to -1, so the destructor never closes it twice. It returns close's
// result so that a late write error can be reported.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int close()
    {
        int rc = 0;
        if (m_fd >= 0)
            rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

} // namespace

void replaceFilePrivately(const QString& path, const QByteArray& bytes, SymlinkAtPath symlink)
{
    const QByteArray target = QFile::encodeName(path);
    // mkstemp replaces the trailing XXXXXX inside this buffer, so after the call tempPath holds
    // the real name of the temporary file.
    QByteArray tempPath = QFile::encodeName(path + kReplacementInfix + QStringLiteral("XXXXXX"));
    // Reads errno before unlink can overwrite it, removes the temporary file and answers the error
    // for the caller to throw.
    const auto fail = [&](const QString& what) {
        const QString reason = errnoText();
        ::unlink(tempPath.constData());
        return FileWriteError(QStringLiteral("io"), QStringLiteral("%1 %2: %3").arg(what, path, reason));
    };

    // mkstemp creates the file with mode 0600 and never opens an existing one.
    Fd fd(::mkstemp(tempPath.data()));
    if (fd.get() < 0)
        throw FileWriteError(
            QStringLiteral("io"), QStringLiteral("Cannot create a file beside %1: %2").arg(path, errnoText()));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may store fewer bytes than asked. For example, with 10 000 bytes and a return of 4
    // 096, the loop goes on with 5 904 bytes left. An EINTR is retried.
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, std::size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw fail(QStringLiteral("Cannot write"));
        }
        data += n;
        left -= n;
    }
    if (::fsync(fd.get()) != 0)
        throw fail(QStringLiteral("Cannot sync"));
    // close can report a write error that was deferred, so its result is checked too.
    if (fd.close() != 0)
        throw fail(QStringLiteral("Cannot write"));

    struct stat st;
    // lstat does not follow the link, so it sees the link itself. The temporary file is removed so
    // that nothing stays beside the target.
    if (symlink == SymlinkAtPath::refuse && ::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ::unlink(tempPath.constData());
        throw FileWriteError(QStringLiteral("symlink"), QStringLiteral("%1 is a symbolic link").arg(path));
    }
    // rename replaces the directory entry in one step; a symbolic link at the target is replaced,
    // not followed.
    if (::rename(tempPath.constData(), target.constData()) != 0)
        throw fail(QStringLiteral("Cannot replace"));

    // Syncing the directory makes the rename itself durable, not just the file's bytes.
    const QByteArray dirPath = QFile::encodeName(QFileInfo(path).absolutePath());
    Fd dir(::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
        throw FileWriteError(
            QStringLiteral("io"), QStringLiteral("Cannot sync the directory of %1: %2").arg(path, errnoText()));
}

void restrictToOwner(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    struct stat st { };
    // A missing file or a non-regular entry skips the chmod. The result of chmod is not checked.
    if (::lstat(file.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(file.constData(), 0600);
}

} // namespace engine
