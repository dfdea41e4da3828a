#include "app/win32/Win32History.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/Product.h"

namespace {

std::string SystemError(DWORD code)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    // Without the system's closing period: the text goes on in a sentence of ours
    // ("...: Sharing violation. The updates ..."), as a C library's reason does.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

// The whole file, for as long as the handle is held. Another holder is waited for
// kHistoryLockWaitMs at most; past that Locked() is false and Error() says why.
class WholeFileLock {
public:
    WholeFileLock(HANDLE file, DWORD flags) : m_File(file)
    {
        const ULONGLONG giveUp = GetTickCount64() + kHistoryLockWaitMs;
        for (;;) {
            m_Overlapped = OVERLAPPED{};
            if (LockFileEx(m_File, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &m_Overlapped)) {
                m_Locked = true;
                return;
            }
            const DWORD code = GetLastError();
            if (code != ERROR_LOCK_VIOLATION) {
                m_Error = SystemError(code);
                return;
            }
            if (GetTickCount64() >= giveUp) {
                m_Busy = true;
                m_Error = HistoryLockedReason();
                return;
            }
            Sleep(20);
        }
    }
    ~WholeFileLock()
    {
        if (m_Locked)
            UnlockFileEx(m_File, 0, MAXDWORD, MAXDWORD, &m_Overlapped);
    }
    WholeFileLock(const WholeFileLock&) = delete;
    WholeFileLock& operator=(const WholeFileLock&) = delete;
    bool Locked() const { return m_Locked; }
    // Another holder kept it past the wait (rather than locks failing here at all).
    bool Busy() const { return m_Busy; }
    const std::string& Error() const { return m_Error; }

private:
    HANDLE m_File;
    OVERLAPPED m_Overlapped{};
    bool m_Locked = false;
    bool m_Busy = false;
    std::string m_Error;
};

}  // namespace

Win32HistoryFile::Win32HistoryFile(std::string path, bool makeFolders)
    : m_Path(std::move(path)), m_MakeFolders(makeFolders)
{
}

Win32HistoryFile Win32HistoryFile::Default()
{
    const char* given = std::getenv("KV73_HISTORY");
    if (given != nullptr && *given != '\0')
        return Win32HistoryFile(given);
    char folder[MAX_PATH] = {};
    std::string base;
    if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK)
        base = folder;
    else if (const char* local = std::getenv("LOCALAPPDATA"))
        base = local;
    if (base.empty())
        return Win32HistoryFile(std::string());
    return Win32HistoryFile(base + "\\" + product::kCompany + "\\KV73 Update\\history.jsonl", true);
}

namespace {

// Keeps `file` only when it is a file on a disk: a pipe, the console or a port in
// its place would hold the run's end, and with it the Base's outcome, until some
// other program read or wrote it. false with `error` (the handle closed) otherwise.
bool OnDisk(HANDLE file, std::string& error)
{
    const DWORD type = GetFileType(file);
    if (type == FILE_TYPE_DISK)
        return true;
    error = type == FILE_TYPE_PIPE   ? "it is a pipe, not a file on a disk"
            : type == FILE_TYPE_CHAR ? "it is a device, not a file on a disk"
                                     : "it is not a file on a disk";
    CloseHandle(file);
    return false;
}

// Reads or writes `count` bytes at `offset` whatever the handle's own position.
OVERLAPPED At(int64_t offset)
{
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    return at;
}

}  // namespace

bool Win32HistoryFile::Append(const std::string& line, std::string& error)
{
    if (m_Path.empty()) {
        error = "the local application data folder is not known";
        return false;
    }
    if (m_MakeFolders) {
        // The two folders below the application data folder, which is there already.
        const size_t last = m_Path.rfind('\\');
        const size_t company = last == std::string::npos ? std::string::npos : m_Path.rfind('\\', last - 1);
        if (company != std::string::npos) {
            CreateDirectoryA(m_Path.substr(0, company).c_str(), nullptr);
            CreateDirectoryA(m_Path.substr(0, last).c_str(), nullptr);
        }
    }
    // Read and write: its last byte tells whether it ends with a line's end, and a
    // line the disk took only part of is cut back.
    const HANDLE file = CreateFileA(m_Path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError(GetLastError());
        return false;
    }
    if (!OnDisk(file, error))
        return false;
    bool ok = false;
    {
        WholeFileLock lock(file, LOCKFILE_EXCLUSIVE_LOCK);
        LARGE_INTEGER size{};
        if (!lock.Locked()) {
            error = lock.Error();
        } else if (!GetFileSizeEx(file, &size)) {
            error = SystemError(GetLastError());
        } else {
            const int64_t before = size.QuadPart;
            std::string whole = line + "\r\n";
            // A file that ends part-way through a line (cut short by a crash, or
            // written by another program) would swallow this record: it starts a
            // line of its own.
            char last = '\n';
            DWORD got = 0;
            OVERLAPPED lastByte = At(before - 1);
            if (before > 0 && ReadFile(file, &last, 1, &got, &lastByte) && got == 1 && last != '\n')
                whole.insert(0, "\r\n");
            // Written at the end as it was under the lock (every writer holds it).
            DWORD written = 0;
            OVERLAPPED end = At(before);
            ok = WriteFile(file, whole.data(), DWORD(whole.size()), &written, &end) && written == whole.size();
            if (!ok) {
                const DWORD code = GetLastError();
                error = SystemError(code == ERROR_SUCCESS ? ERROR_DISK_FULL : code);
                // What part of the line did go out is taken back, so that no
                // fragment stays for the next record to be glued to.
                LARGE_INTEGER back{};
                back.QuadPart = before;
                if (SetFilePointerEx(file, back, nullptr, FILE_BEGIN))
                    SetEndOfFile(file);
            }
        }
    }
    CloseHandle(file);
    return ok;
}

bool Win32HistoryFile::ReadLines(const std::function<void(const std::string& line)>& each, std::string& error)
{
    const HANDLE file = CreateFileA(m_Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return true;
        error = SystemError(code);  // the caller names the file
        return false;
    }
    if (!OnDisk(file, error))
        return false;
    HistoryLineSplitter splitter(true, each);  // Append ends each line with CR LF
    DWORD failure = ERROR_SUCCESS;
    char chunk[65536];
    for (;;) {
        DWORD count = 0;
        {
            // Read unlocked where the file system has no locks, as ever; but not
            // while a writer may be half-way through a line. Locked a piece at a
            // time: a writer never waits on what the caller does with the lines.
            WholeFileLock lock(file, 0);
            if (lock.Busy()) {
                CloseHandle(file);
                error = lock.Error();  // the caller names the file
                return false;
            }
            if (!ReadFile(file, chunk, sizeof chunk, &count, nullptr))
                failure = GetLastError();
        }
        if (failure != ERROR_SUCCESS || count == 0)
            break;
        splitter.Add(chunk, count);
    }
    CloseHandle(file);
    // A history read in part is not shown as if it were the whole of it.
    if (failure != ERROR_SUCCESS) {
        error = SystemError(failure);
        return false;
    }
    splitter.Finish();
    return true;
}

namespace {

// One digest on its own CryptoAPI context, so that runs on several threads never share one.
class Win32Sha256Digest final : public ISha256Digest {
public:
    Win32Sha256Digest()
    {
        if (!CryptAcquireContextA(&m_Provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
            m_Provider = 0;
            return;
        }
        if (!CryptCreateHash(m_Provider, CALG_SHA_256, 0, 0, &m_Hash))
            m_Hash = 0;
    }
    ~Win32Sha256Digest() override
    {
        if (m_Hash)
            CryptDestroyHash(m_Hash);
        if (m_Provider)
            CryptReleaseContext(m_Provider, 0);
    }
    Win32Sha256Digest(const Win32Sha256Digest&) = delete;
    Win32Sha256Digest& operator=(const Win32Sha256Digest&) = delete;

    void Add(const void* bytes, size_t count) override
    {
        // CryptHashData takes a 32-bit count: larger pieces go in parts.
        const BYTE* at = static_cast<const BYTE*>(bytes);
        while (m_Hash && !m_Failed && count > 0) {
            const DWORD part = count > 0x40000000u ? DWORD(0x40000000u) : DWORD(count);
            m_Failed = !CryptHashData(m_Hash, at, part, 0);
            at += part;
            count -= part;
        }
    }
    std::string Hex() override
    {
        std::string hex;
        BYTE digest[32];
        DWORD length = sizeof digest;
        if (!m_Hash || m_Failed || !CryptGetHashParam(m_Hash, HP_HASHVAL, digest, &length, 0) ||
            length != sizeof digest)
            return hex;
        char two[3];
        for (BYTE b : digest) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }

private:
    HCRYPTPROV m_Provider = 0;
    HCRYPTHASH m_Hash = 0;
    bool m_Failed = false;
};

}  // namespace

std::unique_ptr<ISha256Digest> Win32Sha256::Begin()
{
    return std::make_unique<Win32Sha256Digest>();
}
