#pragma once
#include "serial/SerialDevice.h"

// The machine's serial devices, "\\.\COMn". Every open is exclusive: a second
// opener of the same device fails.
class SystemSerialDriver final : public ISerialDriver {
public:
    std::unique_ptr<ISerialDevice> Open(int portNumber) override;
    OpenFailure LastOpenFailure() const override { return m_LastFailure; }

private:
    OpenFailure m_LastFailure;
};
