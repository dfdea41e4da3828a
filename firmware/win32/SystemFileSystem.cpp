#include "firmware/SystemFileSystem.h"

#include <windows.h>

namespace {

class Win32File final : public IFile {
public:
    explicit Win32File(HANDLE handle) : m_Handle(handle) {}
    ~Win32File() override { CloseHandle(m_Handle); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    int64_t GetLength() override
    {
        LARGE_INTEGER size{};
        return GetFileSizeEx(m_Handle, &size) ? size.QuadPart : -1;
    }

    bool Seek(int64_t offset) override
    {
        LARGE_INTEGER distance{};
        distance.QuadPart = offset;
        return SetFilePointerEx(m_Handle, distance, nullptr, FILE_BEGIN) != 0;
    }

    int32_t Read(void* buffer, uint32_t count) override
    {
        if (count > 0x7FFFFFFFu)
            count = 0x7FFFFFFFu;
        uint32_t total = 0;
        while (total < count) {
            DWORD got = 0;
            if (!ReadFile(m_Handle, static_cast<char*>(buffer) + total, count - total, &got, nullptr))
                return -1;
            if (got == 0)
                break;
            total += got;
        }
        return static_cast<int32_t>(total);
    }

    bool Write(const void* buffer, uint32_t count) override
    {
        uint32_t total = 0;
        while (total < count) {
            DWORD put = 0;
            if (!WriteFile(m_Handle, static_cast<const char*>(buffer) + total, count - total, &put, nullptr) ||
                put == 0)
                return false;
            total += put;
        }
        return true;
    }

    bool GetModificationTime(LocalTime& local) override
    {
        FILETIME written{};
        FILETIME localFileTime{};
        SYSTEMTIME parts{};
        if (!GetFileTime(m_Handle, nullptr, nullptr, &written) ||
            !FileTimeToLocalFileTime(&written, &localFileTime) || !FileTimeToSystemTime(&localFileTime, &parts))
            return false;
        local.year = parts.wYear;
        local.month = parts.wMonth;
        local.day = parts.wDay;
        local.hour = parts.wHour;
        local.minute = parts.wMinute;
        local.second = parts.wSecond;
        return true;
    }

    bool Remove() override
    {
        // Marked for deletion through our own handle: it goes when we close it,
        // and no other file can be hit, whatever name it carries.
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return SetFileInformationByHandle(m_Handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }

private:
    HANDLE m_Handle;
};

}  // namespace

std::unique_ptr<IFile> SystemFileSystem::Open(const std::string& path, FileOpen mode)
{
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    // Readers share with readers alone: several programs may read one package at
    // once, but a file somebody is writing does not open (nor can anybody start
    // writing it while we read). A file we write is shared with nobody.
    DWORD share = FILE_SHARE_READ;
    switch (mode) {
    case FileOpen::ReadShared:
        break;
    case FileOpen::CreateReadWriteExclusive:
        access = GENERIC_READ | GENERIC_WRITE | DELETE;  // DELETE: removed through this handle
        disposition = CREATE_ALWAYS;  // an existing file is emptied
        share = 0;
        break;
    case FileOpen::ReadWriteExistingExclusive:
        access = GENERIC_READ | GENERIC_WRITE | DELETE;
        share = 0;
        break;
    }
    const HANDLE handle =
        CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<Win32File>(handle);
}

bool SystemFileSystem::Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SystemFileSystem::Remove(const std::string& path)
{
    return DeleteFileA(path.c_str()) != 0;
}
