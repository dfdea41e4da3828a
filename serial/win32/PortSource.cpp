#include "serial/win32/SystemPortSource.h"

#include <windows.h>

#include <cstring>

namespace {
constexpr DWORD kNameChars = 501;
constexpr DWORD kDataBytes = 51;
}

struct SystemPortSource::State {
    HKEY key = nullptr;
};

SystemPortSource::SystemPortSource() : m_State(std::make_unique<State>()) {}

SystemPortSource::~SystemPortSource()
{
    Close();
}

bool SystemPortSource::Open()
{
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    m_State->key = key;
    return true;
}

bool SystemPortSource::EnumValue(uint32_t index, std::string& data)
{
    if (!m_State->key)
        return false;
    char name[kNameChars];
    BYTE value[kDataBytes];
    name[0] = 0;
    value[0] = 0;
    DWORD nameChars = kNameChars;
    DWORD dataBytes = kDataBytes;
    DWORD type = 0;
    // A value whose name or data does not fit ends the scan like the end of the list.
    if (RegEnumValueA(m_State->key, index, name, &nameChars, nullptr, &type, value, &dataBytes) != ERROR_SUCCESS)
        return false;
    // The data as text: up to its terminating zero, and never past what was stored.
    const char* text = reinterpret_cast<const char*>(value);
    const size_t stored = dataBytes < kDataBytes ? dataBytes : kDataBytes;
    data.assign(text, strnlen(text, stored));
    return true;
}

void SystemPortSource::Close()
{
    if (m_State->key) {
        RegCloseKey(m_State->key);
        m_State->key = nullptr;
    }
}
