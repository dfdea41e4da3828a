#pragma once
#include <string>
#include <utility>

#include "serial/SerialDevice.h"

// The serial devices that the port map in `portMapDir` names for the COM numbers
// (see serial/posix/PortMap.h). The program works the folder out once, at start-up.
// Every open is exclusive: a second opener of the same device fails.
class SystemSerialDriver final : public ISerialDriver {
public:
    explicit SystemSerialDriver(std::string portMapDir) : m_PortMapDir(std::move(portMapDir)) {}

    std::unique_ptr<ISerialDevice> Open(int portNumber) override;
    OpenFailure LastOpenFailure() const override { return m_LastFailure; }

private:
    std::string m_PortMapDir;
    OpenFailure m_LastFailure;
};
