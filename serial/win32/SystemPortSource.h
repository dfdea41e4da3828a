#pragma once
#include <memory>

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
    struct State;
    std::unique_ptr<State> m_State;
};
