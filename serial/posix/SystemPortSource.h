#pragma once
#include <string>
#include <utility>
#include <vector>

#include "serial/PortListing.h"
#include "serial/PortSource.h"

// The installed ports: the entries of the port map in `portMapDir`, which first
// numbers any serial device the system has newly (see serial/posix/PortMap.h).
// The program works the folder out once, at start-up.
class SystemPortSource final : public IPortSource {
public:
    explicit SystemPortSource(std::string portMapDir) : m_MapDir(std::move(portMapDir)) {}

    bool Open() override;
    bool EnumValue(uint32_t index, std::string& data) override;
    void Close() override;

private:
    std::string m_MapDir;
    std::vector<std::string> m_Data;  // "COM7" for each present entry
};

// The ports of the port map in `portMapDir`, in ascending order, each with the
// device its entry leads to now (a USB adapter's entry: its node) and the entry's
// own text; numbers new serial devices first, as a scan does. Nobody named as
// holder yet. The roots stand for /dev, /sys and /proc (see PortMap).
std::vector<PortListing> ListSystemPorts(const std::string& portMapDir, const std::string& devRoot = "/dev",
                                         const std::string& sysRoot = "/sys", const std::string& procRoot = "/proc");
