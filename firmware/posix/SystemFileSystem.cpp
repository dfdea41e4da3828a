#include "firmware/SystemFileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace {

// A plain file owned by the user this program runs as; never followed through a link.
bool IsOwnPlainFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

class PosixFile final : public IFile {
public:
    PosixFile(int fd, std::string path) : m_Fd(fd), m_Path(std::move(path)) {}
    ~PosixFile() override { close(m_Fd); }  // drops the lock too
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int64_t GetLength() override
    {
        struct stat status {};
        return fstat(m_Fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
    }

    bool Seek(int64_t offset) override { return lseek(m_Fd, static_cast<off_t>(offset), SEEK_SET) == offset; }

    int32_t Read(void* buffer, uint32_t count) override
    {
        if (count > 0x7FFFFFFFu)
            count = 0x7FFFFFFFu;
        uint32_t total = 0;
        while (total < count) {
            const ssize_t got = read(m_Fd, static_cast<char*>(buffer) + total, count - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            total += static_cast<uint32_t>(got);
        }
        return static_cast<int32_t>(total);
    }

    bool Write(const void* buffer, uint32_t count) override
    {
        uint32_t total = 0;
        while (total < count) {
            const ssize_t put = write(m_Fd, static_cast<const char*>(buffer) + total, count - total);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            total += static_cast<uint32_t>(put);
        }
        return true;
    }

    bool GetModificationTime(LocalTime& local) override
    {
        struct stat status {};
        struct tm parts {};
        if (fstat(m_Fd, &status) != 0 || localtime_r(&status.st_mtime, &parts) == nullptr)
            return false;
        local.year = parts.tm_year + 1900;
        local.month = parts.tm_mon + 1;
        local.day = parts.tm_mday;
        local.hour = parts.tm_hour;
        local.minute = parts.tm_min;
        local.second = parts.tm_sec;
        return true;
    }

    bool Remove() override
    {
        // Only while the name still leads to this very file: had somebody put
        // another file there since, that one is not ours to remove.
        struct stat opened {};
        struct stat named {};
        if (fstat(m_Fd, &opened) != 0 || lstat(m_Path.c_str(), &named) != 0)
            return false;
        if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || !IsOwnPlainFile(named))
            return false;
        return unlink(m_Path.c_str()) == 0;
    }

private:
    int m_Fd;
    std::string m_Path;
};

}  // namespace

std::unique_ptr<IFile> SystemFileSystem::Open(const std::string& path, FileOpen mode)
{
    // Non-blocking only while opening, so a FIFO or device by that name cannot hang us.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case FileOpen::ReadShared:
        flags |= O_RDONLY;
        break;
    case FileOpen::CreateReadWriteExclusive:
        // The page image sits in a shared temporary directory under a fixed
        // name: never follow a link planted there.
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
        break;
    case FileOpen::ReadWriteExistingExclusive:
        // The same page image, opened again for the transfer: the same care.
        flags |= O_RDWR | O_NOFOLLOW;
        break;
    }
    const bool writable = mode != FileOpen::ReadShared;
    const int fd = open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<PosixFile>(fd, path);  // closes on every early return

    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;  // directories and devices are no files to us
    if (writable && status.st_uid != geteuid())
        return nullptr;  // somebody else's file there could be changed behind our back
    // Readers share (several programs may read one package at once); a writer
    // shares with nobody, so a file being written is never read half-way.
    if (flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return nullptr;  // another opener holds it
    // Emptied only once the lock is ours, so a file held elsewhere is left intact.
    if (mode == FileOpen::CreateReadWriteExclusive && ftruncate(fd, 0) != 0)
        return nullptr;
    const int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags < 0 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
        return nullptr;
    return file;
}

bool SystemFileSystem::Exists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

bool SystemFileSystem::Remove(const std::string& path)
{
    // A shared folder such as /tmp may hold another user's file by this name, or
    // a link planted there: neither is ours to delete, also not when run as root.
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !IsOwnPlainFile(status))
        return false;
    return unlink(path.c_str()) == 0;
}
