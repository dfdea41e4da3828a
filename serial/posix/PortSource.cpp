#include "serial/posix/SystemPortSource.h"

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
