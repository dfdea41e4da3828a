/*
 * Offers the port map's present ports as COM names read by index from a snapshot, or as a list
 * with devices and links. Both refresh the map first, so merely listing ports can number new
 * devices.
 */
#include "serial/posix/SystemPortSource.h"

#include <algorithm>

#include "serial/posix/PortMap.h"

bool SystemPortSource::Open()
{
    // Cleared before the refresh, so a failed Open leaves no names from an earlier one.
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
    // With COM3 and COM7 listed, index 2 returns false and leaves `data` untouched.
    if (index >= m_Data.size())
        return false;
    data = m_Data[index];
    return true;
}

void SystemPortSource::Close()
{
    m_Data.clear();
}

std::vector<PortListing> ListSystemPorts(const std::string& portMapDir, const std::string& devRoot,
                                         const std::string& sysRoot, const std::string& procRoot)
{
    std::vector<PortMapEntry> present;
    std::vector<PortListing> ports;
    // A map that cannot be made or read gives the same empty list as no ports present.
    if (!PortMap(portMapDir, devRoot, sysRoot, procRoot).Refresh(present))
        return ports;
    for (const PortMapEntry& entry : present) {
        PortListing port{entry.port, entry.device, {}};
        port.link = entry.link;
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(), [](const PortListing& a, const PortListing& b) { return a.port < b.port; });
    return ports;
}
