#pragma once
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

// Pseudo-terminals held open for a test: real terminal devices to link to.
class Ptys {
public:
    Ptys() = default;
    ~Ptys()
    {
        for (int fd : m_Fds)
            close(fd);
    }
    Ptys(const Ptys&) = delete;
    Ptys& operator=(const Ptys&) = delete;

    // The path of a new slave; empty when no pty could be made.
    std::string Slave()
    {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return {};
        m_Fds.push_back(master);
        m_Fds.push_back(slave);
        return ttyname(slave);
    }

private:
    std::vector<int> m_Fds;
};
