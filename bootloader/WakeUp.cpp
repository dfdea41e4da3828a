#include "bootloader/Protocol.h"
#include "ui/CVELT_UpdateDlg.h"

// The host's share of waking the boot loader: two speed steps, the restart
// command, then one poll per timer tick. Nothing the Base says in reply to the
// commands is read: each speed change discards it.

void CVELT_UpdateDlg::SwitchLinkSpeed()
{
    m_Serial.WriteString(protocol::kSpeedCommand);
    Pace(protocol::kAfterSpeedCommandMs);
    m_Serial.Reconfigure(protocol::kMiddleBaud, 'N', '8');
    m_Serial.WriteString(protocol::kSpeedCommand);
    Pace(protocol::kAfterSpeedCommandMs);
    m_Serial.Reconfigure(protocol::kBootLoaderBaud, 'N', '8');
    Pace(protocol::kAfterSpeedSwitchMs);
}

void CVELT_UpdateDlg::SendRestartCommand()
{
    m_Serial.WriteString(protocol::kRestartCommand);
    Pace(protocol::kAfterRestartMs);
    Pace(protocol::kAfterRestartSettleMs);
}

bool CVELT_UpdateDlg::PollBootLoader()
{
    bool answered = false;
    while (m_Serial.BytesWaiting() != 0) {
        uint8_t byte = 0;
        if (m_Serial.Read(&byte, 1) != 1)
            break;
        if (byte == protocol::kWakeUpAnswer) {
            answered = true;  // whatever follows stays queued for the transfer to discard
            break;
        }
    }
    // Every tick polls, the one that found the answer included.
    m_Serial.WriteByte(protocol::kWakeUpPoll);
    return answered;
}
