#pragma once
// The open part file of one transfer attempt: pre-sized when opened, written in place with
// positioned writes (no shared offset, so workers write their disjoint ranges without a lock).
#include <QMutex>
#include <QString>

#include <cerrno>
#include <exception>
#include <optional>

namespace mirvelta {

// A failed file call, carrying its errno (EIO when the call left none).
class PosixError : public std::exception {
public:
    explicit PosixError(int code) : m_code(code > 0 ? code : EIO) {}
    int code() const { return m_code; }
    const char *what() const noexcept override;

private:
    int m_code;
};

class PartFileHandle final {
public:
    // Creates the folder and the file as needed; refuses a symbolic link, a file with another hard
    // link and a file of another owner (EACCES). `truncateToZero` empties the file first; an
    // `expectedSize` of 0 or more that differs from the file's length sets that length.
    PartFileHandle(const QString &path, std::optional<qint64> expectedSize, bool truncateToZero);
    ~PartFileHandle();
    PartFileHandle(const PartFileHandle &) = delete;
    PartFileHandle &operator=(const PartFileHandle &) = delete;

    // Writes all `count` bytes at `offset`. Takes no lock: callers write only while the file is open.
    void writeAll(const char *data, qint64 count, qint64 offset);
    // fsync; nothing once closed.
    void sync();
    // fdatasync, for the periodic flushes where the file's metadata need not reach the disk.
    void syncData();
    // Closes the descriptor once; later calls do nothing.
    void close();
    // Cuts the file to length 0 while it is open.
    void truncateToZero();

    int descriptor() const { return m_fd; }

private:
    static void ftruncateAll(int fd, qint64 size);
    bool isOpen();

    QMutex m_lock;
    int m_fd = -1;
    bool m_closed = false;
};

} // namespace mirvelta
