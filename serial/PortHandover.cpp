#include <string>

#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"

namespace {

// Titles of the serial test program's windows; a title that begins with one matches.
const char* const kPeerTitles[] = {"Halvex LinkProbe", "Halvex Serial Test Program"};
constexpr size_t kTitleBuffer = 100;  // titles are read into 100 bytes: 99 characters at most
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

bool IsPeerTitle(std::string title)
{
    if (title.size() > kTitleBuffer - 1)
        title.resize(kTitleBuffer - 1);
    if (title.empty())
        return false;
    for (const char* expected : kPeerTitles)
        if (BeginsWith(title, expected))
            return true;
    return false;
}

}  // namespace

void CVELT_UpdateDlg::BorrowPort(int port)
{
    for (const PeerWindow& window : m_Peers.ListWindows()) {
        if (window.visible && IsPeerTitle(window.title)) {
            m_Peers.Post(window.handle, PORT_RELEASE, port);
            m_LentPort = port;
        }
    }
    // Give the serial test program time to let go of the port.
    if (m_LentPort != -1)
        m_Clock.Pause(kReleasePauseMs);
}

void CVELT_UpdateDlg::ReturnPort()
{
    if (m_LentPort == -1)
        return;
    for (const PeerWindow& window : m_Peers.ListWindows())
        if (window.visible && IsPeerTitle(window.title))
            m_Peers.Post(window.handle, PORT_RECLAIM, m_LentPort);
    m_LentPort = -1;
}

void CVELT_UpdateDlg::ReleaseLink()
{
    m_Serial.Close();
    m_Host.SetItemText(ids::kStatusLine, "");
    EnablePortButtons();
    ReturnPort();
}
