/*
 * Owns the descriptor of a part file from opening to closing. The constructor prepares folder,
 * file and length or throws, so an object that exists began with an open, checked file. System
 * calls cut short by a signal are repeated; other failures leave as PosixError.
 */
#include "PartFileHandle.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvelta {

namespace {

int lastErrno()
{
    return errno > 0 ? errno : EIO;
}

} // namespace

const char *PosixError::what() const noexcept
{
    return std::strerror(m_code);
}

PartFileHandle::PartFileHandle(const QString &path, std::optional<qint64> expectedSize, bool truncateToZero)
{
    std::error_code folderError;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString()), folderError);
    if (folderError)
        throw PosixError(folderError.value());

    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; 0600 keeps
    // a new file private to its owner.
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw PosixError(lastErrno());

    // A link or someone else's file at our path could point our writes elsewhere.
    struct stat info {};
    // Checks the opened descriptor, not the path, so the result holds for the very file that gets
    // written.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
        close();
        throw PosixError(EACCES);
    }

    try {
        // Emptying comes first so that old bytes do not survive: a 1000-byte leftover with 5000
        // expected becomes 5000 zero bytes, whereas resizing alone would keep the first 1000.
        if (truncateToZero)
            ftruncateAll(m_fd, 0);
        if (expectedSize && *expectedSize >= 0) {
            const off_t end = ::lseek(m_fd, 0, SEEK_END);
            if (end < 0)
                throw PosixError(lastErrno());
            if (end != *expectedSize)
                ftruncateAll(m_fd, *expectedSize);
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the descriptor must be closed
        // here.
        close();
        throw;
    }
}

PartFileHandle::~PartFileHandle()
{
    close();
}

void PartFileHandle::ftruncateAll(int fd, qint64 size)
{
    while (::ftruncate(fd, off_t(size)) != 0) {
        if (errno != EINTR)
            throw PosixError(lastErrno());
    }
}

bool PartFileHandle::isOpen()
{
    QMutexLocker locker(&m_lock);
    return !m_closed;
}

void PartFileHandle::writeAll(const char *data, qint64 count, qint64 offset)
{
    qint64 written = 0;
    while (written < count) {
        // One call may write less than asked: if 60 of 100 bytes go to offset 500, the next round
        // writes 40 at 560.
        const ssize_t n = ::pwrite(m_fd, data + written, size_t(count - written), off_t(offset + written));
        if (n > 0) {
            written += n;
        } else if (n == 0) {
            // No progress and no errno; without this the loop could spin forever.
            throw PosixError(EIO);
        } else if (errno != EINTR) {
            throw PosixError(lastErrno());
        }
    }
}

void PartFileHandle::sync()
{
    if (!isOpen())
        return;
    while (::fsync(m_fd) != 0) {
        if (errno != EINTR)
            throw PosixError(lastErrno());
    }
}

void PartFileHandle::syncData()
{
    if (!isOpen())
        return;
    while (::fdatasync(m_fd) != 0) {
        if (errno != EINTR)
            throw PosixError(lastErrno());
    }
}

void PartFileHandle::close()
{
    {
        QMutexLocker locker(&m_lock);
        if (m_closed || m_fd < 0) {
            m_closed = true;
            return;
        }
        // Set under the lock, so of two callers only the first reaches the close below; a second
        // close could hit a reused descriptor number.
        m_closed = true;
    }
    ::close(m_fd);
}

void PartFileHandle::truncateToZero()
{
    if (!isOpen())
        return;
    // The expected size is not restored; later writes make the file grow again.
    ftruncateAll(m_fd, 0);
}

} // namespace mirvelta
