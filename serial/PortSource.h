#pragma once
#include <cstdint>
#include <string>

// The system's list of installed ports, read the way the serial device map is:
// open, enumerate values by index until a call fails, close.
class IPortSource {
public:
    virtual ~IPortSource() = default;
    virtual bool Open() = 0;
    // Data of value `index` as text (e.g. "COM3"); false ends the enumeration.
    virtual bool EnumValue(uint32_t index, std::string& data) = 0;
    virtual void Close() = 0;
};
