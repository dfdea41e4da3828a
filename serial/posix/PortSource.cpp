#include "serial/posix/SystemPortSource.h"

#include <algorithm>

#include "serial/posix/PortMap.h"

bool SystemPortSource::Open()
{
    m_Data.clear();
    std::vector<PortMapEntry> present;
    if (!PortMap(m_MapDir).Refresh(present))
        return false;
    for (const PortMapEntry& entry : present)
        m_Data.push_back("COM" + std::to_string(entry.port));
    return true;
}

bool SystemPortSource::EnumValue(uint32_t index, std::string& data)
{
    if (index >= m_Data.size())
        return false;
    data = m_Data[index];
    return true;
}

void SystemPortSource::Close()
{
    m_Data.clear();
}

std::vector<PortListing> ListSystemPorts(const std::string& portMapDir)
{
    std::vector<PortMapEntry> present;
    std::vector<PortListing> ports;
    if (!PortMap(portMapDir).Refresh(present))
        return ports;
    for (const PortMapEntry& entry : present)
        ports.push_back(PortListing{entry.port, entry.device, {}});
    std::sort(ports.begin(), ports.end(), [](const PortListing& a, const PortListing& b) { return a.port < b.port; });
    return ports;
}
