#pragma once
#include <string>
#include <vector>

#include "serial/PortSource.h"

// The serial device map as a list of value data ("COM3", "com1", ...).
class FakePortSource : public IPortSource {
public:
    FakePortSource() = default;
    explicit FakePortSource(std::vector<std::string> values) : data(std::move(values)) {}

    bool Open() override
    {
        ++opens;
        if (openFails)
            return false;
        isOpen = true;
        return true;
    }
    bool EnumValue(uint32_t index, std::string& value) override
    {
        if (!isOpen || index >= data.size() || int(index) == failAt)
            return false;
        value = data[index];
        return true;
    }
    void Close() override
    {
        ++closes;
        isOpen = false;
    }

    std::vector<std::string> data;
    bool openFails = false;
    int failAt = -1;  // this index fails like a value too long for the buffers
    bool isOpen = false;
    int opens = 0;
    int closes = 0;
};
