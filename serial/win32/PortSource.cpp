/*
 * Reads the installed serial ports from the registry's device map. EnumEntry fetches one value by
 * index for both ways in: EnumValue lets a caller step through an opened source, while
 * ListSystemPorts opens its own, walks it until the first failed read and returns the ports sorted
 * by number. The open key lives in State, where null means closed.
 */
#include "serial/win32/SystemPortSource.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr DWORD kNameChars = 501;
constexpr DWORD kDataBytes = 51;

// Value `index` of the map: its name and its data as text, up to the data's
// terminating zero and never past what was stored. A value whose name or data
// does not fit ends the scan like the end of the list.
bool EnumEntry(HKEY key, uint32_t index, std::string* name, std::string& data)
{
    char nameChars[kNameChars];
    BYTE value[kDataBytes];
    nameChars[0] = 0;
    value[0] = 0;
    DWORD nameLength = kNameChars;
    DWORD dataBytes = kDataBytes;
    DWORD type = 0;
    if (RegEnumValueA(key, index, nameChars, &nameLength, nullptr, &type, value, &dataBytes) != ERROR_SUCCESS)
        return false;
    const char* text = reinterpret_cast<const char*>(value);
    // Registry text may be stored without its zero: COM3 can come as 5 bytes or as 4, and with 4
    // this bound keeps strnlen out of the unset rest of the buffer.
    const size_t stored = dataBytes < kDataBytes ? dataBytes : kDataBytes;
    data.assign(text, strnlen(text, stored));
    if (name != nullptr)
        name->assign(nameChars, nameLength);
    return true;
}

}  // namespace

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
    // Without this a second Open would leak the first key; a failed one leaves the source closed.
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
    return m_State->key && EnumEntry(m_State->key, index, nullptr, data);
}

void SystemPortSource::Close()
{
    if (m_State->key) {
        RegCloseKey(m_State->key);
        m_State->key = nullptr;
    }
}

std::vector<PortListing> ListSystemPorts()
{
    std::vector<PortListing> ports;
    SystemPortSource source;
    if (!source.Open())
        return ports;
    std::string name;
    std::string data;
    for (uint32_t index = 0; EnumEntry(source.m_State->key, index, &name, data); ++index) {
        const int number = ComNumberOf(data);
        // When two values give the same number, the first keeps its place and name. A number of 0
        // is skipped without ending the scan.
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const PortListing& p) { return p.port == number; });
        if (number != 0 && !listed)
            ports.push_back(PortListing{number, name, {}});
    }
    std::sort(ports.begin(), ports.end(), [](const PortListing& a, const PortListing& b) { return a.port < b.port; });
    return ports;
}
