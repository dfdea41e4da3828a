#pragma once
#include <memory>

#include <vector>

#include "serial/PortListing.h"
#include "serial/PortSource.h"

// The installed ports: the registry's serial device map.
class SystemPortSource final : public IPortSource {
public:
    SystemPortSource();
    ~SystemPortSource() override;
    SystemPortSource(const SystemPortSource&) = delete;
    SystemPortSource& operator=(const SystemPortSource&) = delete;

    bool Open() override;
    bool EnumValue(uint32_t index, std::string& data) override;
    void Close() override;

private:
    friend std::vector<PortListing> ListSystemPorts();
    struct State;
    std::unique_ptr<State> m_State;
};

// The ports of the serial device map, in ascending order, each with the name of
// its value (the device, such as \Device\Serial0). Nobody named as holder yet.
std::vector<PortListing> ListSystemPorts();
