#include "firmware/SiteTrust.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/win32/ExecutableName.h"

namespace {

// A policy or a certificate is a few kilobytes; a larger file is not one.
constexpr int64_t kMaxSiteFileBytes = 1024 * 1024;

const wchar_t kPolicyKey[] = L"Software\\Policies\\Tarnel\\KV73 Update";
const wchar_t kPolicyValue[] = L"RequireSignature";

std::string SystemWords(DWORD error)
{
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string words(buffer != nullptr ? buffer : "", length);
    if (buffer != nullptr)
        LocalFree(buffer);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.'))
        words.pop_back();
    if (words.empty())
        words = "error " + std::to_string(error);
    return words;
}

enum class Read { Done, Missing, Failed };

// The whole of a small regular file. Anything else that answers to the name (a
// device such as NUL or COM1, a pipe) is refused unread: reading it could block
// for ever or take bytes meant for somebody else.
Read ReadSmallFile(const std::string& path, std::string& bytes, std::string& problem)
{
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Read::Missing;
        problem = path + ": " + SystemWords(error);
        return Read::Failed;
    }
    Read result = Read::Done;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        problem = path + ": not a regular file";
        result = Read::Failed;
    } else if (!GetFileSizeEx(file, &size)) {
        problem = path + ": " + SystemWords(GetLastError());
        result = Read::Failed;
    } else if (size.QuadPart > kMaxSiteFileBytes) {
        problem = path + ": larger than 1 MB, not a policy or a certificate";
        result = Read::Failed;
    } else {
        bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
        DWORD total = 0;
        while (total < bytes.size()) {
            DWORD got = 0;
            if (!ReadFile(file, &bytes[total], static_cast<DWORD>(bytes.size()) - total, &got, nullptr)) {
                problem = path + ": " + SystemWords(GetLastError());
                result = Read::Failed;
                break;
            }
            if (got == 0)
                break;  // shorter than it was a moment ago
            total += got;
        }
        bytes.resize(total);
    }
    CloseHandle(file);
    return result;
}

bool IsCertificateName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == "pem" || extension == "crt" || extension == "cer" || extension == "der";
}

// Whether Windows takes `name` for one of its devices (NUL, COM1 ..., also with an
// extension, as "COM1.pem"): opening a serial port alone changes its lines, so
// such a name is not even opened.
bool IsDeviceName(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && (base.back() == ' '))
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // COM1 to COM9, LPT1 to LPT9, and with the superscript digits some versions also take.
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    const std::string number = base.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3" || number == "\xB9" || number == "\xB2" || number == "\xB3";
}

// What `folder` (ending with its separator) holds, sorted by name; a folder's
// name ends with a separator (which no name can hold), so it sorts as any other.
std::vector<std::string> EntriesIn(const std::string& folder, std::vector<std::string>& problems)
{
    std::vector<std::string> entries;
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            problems.push_back(folder + ": " + SystemWords(error));
        return entries;
    }
    do {
        std::string name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            name += '\\';
        if (name != ".\\" && name != "..\\")
            entries.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string Environment(const char* name)
{
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0)
        return std::string();
    std::string value(size, '\0');
    const DWORD length = GetEnvironmentVariableA(name, &value[0], size);
    value.resize(length < size ? length : 0);
    return value;
}

// The machine's policy value; a missing key or value asks for nothing.
void ReadPolicyValue(SiteTrust& site)
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG status = RegGetValueW(HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyValue, RRF_RT_ANY, &type, &data, &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        return;
    const std::string where = "HKEY_LOCAL_MACHINE\\Software\\Policies\\Tarnel\\KV73 Update\\RequireSignature";
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        site.problems.push_back(where + ": " + SystemWords(static_cast<DWORD>(status)));
        return;
    }
    if (status == ERROR_MORE_DATA || type != REG_DWORD) {
        site.problems.push_back(where + ": not a DWORD");
        return;
    }
    if (data == 1)
        site.policy.requireSignature = true;
    else if (data != 0)
        site.problems.push_back(where + ": " + std::to_string(data) + " is neither 0 nor 1");
}

}  // namespace

SiteTrust ReadSiteTrust()
{
    SiteTrust site;
    std::string folder = Environment("KV73_SITE_DIR");
    if (folder.empty())
        folder = ExecutableDir() + "site";
    // "C:\site\" is "C:\site"; "C:\" stays as it is.
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
           !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    site.folder = folder;
    const std::string base = folder + "\\";

    std::string text;
    std::string problem;
    switch (ReadSmallFile(base + "policy.conf", text, problem)) {
    case Read::Done:
        site.policy = ParseTrustPolicy(text);
        break;
    case Read::Missing:
        break;
    case Read::Failed:
        site.problems.push_back(problem);
        break;
    }

    const std::string trusted = base + "trusted\\";
    for (std::string name : EntriesIn(trusted, site.problems)) {
        const bool folder = name.back() == '\\';
        if (folder)
            name.pop_back();
        if (!IsCertificateName(name))
            continue;
        const std::string path = trusted + name;
        if (folder) {
            site.problems.push_back(path + ": not a regular file");
            continue;
        }
        if (IsDeviceName(name)) {
            site.problems.push_back(path + ": not a regular file (Windows takes the name for a device's)");
            continue;
        }
        std::string bytes;
        problem.clear();
        const Read read = ReadSmallFile(path, bytes, problem);
        if (read == Read::Done)
            site.rootCertificates.push_back(bytes);
        else if (read == Read::Failed)
            site.problems.push_back(problem);
        else
            site.problems.push_back(path + ": gone while the folder was read");
    }

    ReadPolicyValue(site);
    return site;
}
