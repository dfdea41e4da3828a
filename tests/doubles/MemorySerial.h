#pragma once
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "serial/SerialDevice.h"

// A serial driver whose devices only record what is done to them. `log` holds
// one line per device call ("open 3", "settings", "dtr off", "rts off", "close",
// "purge", "write 5"); `received` is what the far end has sent and nobody read yet.
class MemorySerialDriver : public ISerialDriver {
public:
    struct Line {
        std::vector<std::string> log;
        std::deque<uint8_t> received;
        std::vector<uint8_t> sent;
        std::vector<LineSettings> applied;
        uint32_t rxQueue = 0, txQueue = 0;
        bool readsReturnAtOnce = false;
        int openDevices = 0;
    };

    std::set<int> ports;  // COM numbers whose device exists
    std::set<int> held;   // held by another program
    std::map<int, OpenFailure> causes;  // what a refused open of that port reports; Unknown otherwise
    Line line;

    std::unique_ptr<ISerialDevice> Open(int portNumber) override
    {
        line.log.push_back("open " + std::to_string(portNumber));
        m_LastFailure = OpenFailure{};
        if (!ports.count(portNumber) || held.count(portNumber)) {
            if (causes.count(portNumber))
                m_LastFailure = causes[portNumber];
            return nullptr;
        }
        return std::make_unique<Device>(line);
    }
    OpenFailure LastOpenFailure() const override { return m_LastFailure; }

private:
    OpenFailure m_LastFailure;

    class Device : public ISerialDevice {
    public:
        explicit Device(Line& line) : m_Line(line) { ++m_Line.openDevices; }
        ~Device() override
        {
            m_Line.log.push_back("close");
            --m_Line.openDevices;
        }
        void SetupQueues(uint32_t rx, uint32_t tx) override
        {
            m_Line.rxQueue = rx;
            m_Line.txQueue = tx;
        }
        void SetReadsReturnAtOnce() override { m_Line.readsReturnAtOnce = true; }
        bool ApplySettings(const LineSettings& s) override
        {
            m_Line.log.push_back("settings");
            m_Line.applied.push_back(s);
            return true;
        }
        void ClearDtr() override { m_Line.log.push_back("dtr off"); }
        void ClearRts() override { m_Line.log.push_back("rts off"); }
        uint32_t BytesWaiting() override { return uint32_t(m_Line.received.size()); }
        uint32_t Read(uint8_t* buffer, uint32_t count) override
        {
            uint32_t n = 0;
            for (; n < count && !m_Line.received.empty(); ++n) {
                buffer[n] = m_Line.received.front();
                m_Line.received.pop_front();
            }
            return n;
        }
        uint32_t Write(const uint8_t* buffer, uint32_t count) override
        {
            m_Line.log.push_back("write " + std::to_string(count));
            m_Line.sent.insert(m_Line.sent.end(), buffer, buffer + count);
            return count;
        }
        bool Drain(uint32_t) override
        {
            m_Line.log.push_back("drain");
            return true;
        }
        bool PurgeInput() override
        {
            m_Line.log.push_back("purge");
            m_Line.received.clear();
            return true;
        }

    private:
        Line& m_Line;
    };
};
