#pragma once
#include "serial/SerialDevice.h"

// The platform's serial devices: "\\.\COMn" on Windows; on Linux the device that
// the per-user port map names for COM n (see serial/posix/PortMap.h).
// Every open is exclusive: a second opener of the same device fails.
class SystemSerialDriver final : public ISerialDriver {
public:
    std::unique_ptr<ISerialDevice> Open(int portNumber) override;
    OpenFailure LastOpenFailure() const override { return m_LastFailure; }

private:
    OpenFailure m_LastFailure;
};
