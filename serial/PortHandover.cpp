#include <string>

#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"

namespace {

// Titles of the serial test program's windows; a title that begins with one matches.
const char* const kPeerTitles[] = {"Halvex LinkProbe", "Halvex Serial Test Program"};
constexpr uint32_t kReleasePauseMs = 1000;

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Compares the first strlen(expected) characters without regard to case; a title
// shorter than that never matches.
bool BeginsWith(const std::string& title, const char* expected)
{
    size_t i = 0;
    for (; expected[i] != 0; ++i)
        if (i >= title.size() || Lower(title[i]) != Lower(expected[i]))
            return false;
    return true;
}

}  // namespace

bool IsPeerTitle(std::string title)
{
    if (title.size() > kPeerTitleBuffer - 1)
        title.resize(kPeerTitleBuffer - 1);
    if (title.empty())
        return false;
    for (const char* expected : kPeerTitles)
        if (BeginsWith(title, expected))
            return true;
    return false;
}

void CVELT_UpdateDlg::BorrowPort(int port)
{
    for (const PeerWindow& window : m_Peers.ListWindows()) {
        if (window.visible && IsPeerTitle(window.title)) {
            m_Peers.Post(window.handle, PORT_RELEASE, port);
            m_LentPort = port;
        }
    }
    // Give the serial test program time to let go of the port.
    if (m_LentPort != kNoPort)
        m_Clock.Pause(kReleasePauseMs);
}

void CVELT_UpdateDlg::ReturnPort()
{
    if (m_LentPort == kNoPort)
        return;
    for (const PeerWindow& window : m_Peers.ListWindows())
        if (window.visible && IsPeerTitle(window.title))
            m_Peers.Post(window.handle, PORT_RECLAIM, m_LentPort);
    m_LentPort = kNoPort;
}

void CVELT_UpdateDlg::ReleaseLink()
{
    m_Serial.Close();
    m_Host.SetItemText(ids::kStatusLine, "");
    EnablePortButtons();
    ReturnPort();
}
