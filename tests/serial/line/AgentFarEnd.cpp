// The far end under Wine: a Windows program cannot reach a pty's master, so
// tests/serial/wine/pty-agent.py holds it, maps the slave as COM$KV73_TEST_COM in
// the prefix and answers short commands that arrive over the line itself:
//   "?T\n"        -> "T <speed> <data bits> <parity> <stop bits> <raw 0|1>\n"
//   "?S <hex>\n"  -> sends those bytes to the port
//   "?L <ms> <hex>\n" -> sends those bytes to the port after <ms> milliseconds
//   "?C <n>\n"    -> takes the next n bytes from the port and answers "C <hex>\n"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "serial/win32/SystemSerialDriver.h"
#include "tests/serial/line/FarEnd.h"

namespace {

constexpr DWORD kAnswerMs = 5000;

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

class AgentFarEnd final : public FarEnd {
public:
    explicit AgentFarEnd(int port) : m_Port(port) {}

    int Port() const override { return m_Port; }
    ISerialDriver& Driver() override { return m_Driver; }

    bool Observe(CRS232& port, SeenSettings& seen) override
    {
        port.PurgeInput();
        port.WriteString("?T\n");
        std::istringstream answer(ReadLine(port));
        std::string tag;
        int raw = 0;
        answer >> tag >> seen.speed >> seen.dataBits >> seen.parity >> seen.stopBits >> raw;
        seen.raw = raw == 1;
        return tag == "T" && !answer.fail();
    }

    void Send(CRS232& port, const std::vector<uint8_t>& bytes) override
    {
        port.WriteString(("?S " + Hex(bytes) + "\n").c_str());
    }

    void SendLater(CRS232& port, const std::vector<uint8_t>& bytes, uint32_t delayMs) override
    {
        port.WriteString(("?L " + std::to_string(delayMs) + " " + Hex(bytes) + "\n").c_str());
    }

    std::vector<uint8_t> Capture(CRS232& port, size_t count, const std::function<void()>& write) override
    {
        port.PurgeInput();
        port.WriteString(("?C " + std::to_string(count) + "\n").c_str());
        write();
        const std::string answer = ReadLine(port);
        std::vector<uint8_t> got;
        if (answer.compare(0, 2, "C ") != 0)
            return got;
        for (size_t i = 2; i + 1 < answer.size(); i += 2)
            got.push_back(uint8_t(std::strtoul(answer.substr(i, 2).c_str(), nullptr, 16)));
        return got;
    }

private:
    static std::string ReadLine(CRS232& port)
    {
        std::string line;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kAnswerMs) {
            uint8_t c = 0;
            if (port.Read(&c, 1) == 1) {
                if (c == '\n')
                    return line;
                line += char(c);
            } else {
                Sleep(1);
            }
        }
        return line;
    }

    int m_Port;
    SystemSerialDriver m_Driver;
};

}  // namespace

std::unique_ptr<FarEnd> FarEnd::Create(std::string& why)
{
    const char* com = std::getenv("KV73_TEST_COM");
    if (!com || std::atoi(com) <= 0) {
        why = "run through tests/serial/wine/pty-agent.py, which provides the line";
        return nullptr;
    }
    return std::make_unique<AgentFarEnd>(std::atoi(com));
}
