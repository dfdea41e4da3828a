#include "serial/SystemPortSource.h"

#include <vector>

#include "serial/posix/PortMap.h"

struct SystemPortSource::State {
    std::vector<std::string> data;  // "COM7" for each present entry
};

SystemPortSource::SystemPortSource() : m_State(std::make_unique<State>()) {}
SystemPortSource::~SystemPortSource() = default;

bool SystemPortSource::Open()
{
    m_State->data.clear();
    std::vector<PortMapEntry> present;
    if (!PortMap(PortMap::DefaultDirectory()).Refresh(present))
        return false;
    for (const PortMapEntry& entry : present)
        m_State->data.push_back("COM" + std::to_string(entry.port));
    return true;
}

bool SystemPortSource::EnumValue(uint32_t index, std::string& data)
{
    if (index >= m_State->data.size())
        return false;
    data = m_State->data[index];
    return true;
}

void SystemPortSource::Close()
{
    m_State->data.clear();
}
