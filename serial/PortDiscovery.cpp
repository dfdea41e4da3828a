/*
 * Fills the dialog's port buttons from the system's list of ports. OnRefreshSerialPorts drives the
 * work: ScanSerialPorts flags the numbers it finds in m_PortPresent, then packs them in ascending
 * order into m_ComPortTable, where index i belongs to the button kFirstPortButton + i. The steps
 * after the scan read only that table, so the scan has to come first.
 */
#include <string>

#include "common/Product.h"
#include "serial/ComPorts.h"
#include "serial/PortListing.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"
#include "ui/DialogTexts.h"

void CVELT_UpdateDlg::ScanSerialPorts()
{
    // Both tables are emptied before the list is opened, so an early return leaves no ports of the
    // previous scan behind.
    for (int32_t& present : m_PortPresent)
        present = 0;
    for (int32_t& slot : m_ComPortTable)
        slot = kNoPort;

    if (!m_Ports.Open()) {
        m_hSerialCommKey = false;
        m_Host.ShowMessageBox(kNoPortsInstalledText, nullptr, kMbOk | kMbIconWarning);
        return;
    }
    m_hSerialCommKey = true;

    // Only data that reads exactly COM1..COM100 (any case) names a port; the
    // value's name and type do not matter.
    int matches = 0;
    std::string data;
    for (uint32_t index = 0; m_Ports.EnumValue(index, data); ++index) {
        // ComNumberOf gives 0 for other data, which skips it. COM7 sets m_PortPresent[6]; a port
        // listed twice sets the same flag again and still takes one button.
        if (const int n = ComNumberOf(data)) {
            m_PortPresent[n - 1] = 1;
            ++matches;
        }
    }

    m_Ports.Close();
    m_hSerialCommKey = false;

    if (matches == 0)
        return;
    // Packing closes the gaps: COM12 and COM3, listed in that order, give slot 0 = 3 and slot 1 =
    // 12. With more ports than buttons, the highest numbers are left out.
    int slot = 0;
    for (int n = kFirstComPort; n <= kLastComPort && slot < ids::kPortButtonCount; ++n)
        if (m_PortPresent[n - 1] == 1)
            m_ComPortTable[slot++] = n;
}

// Only enables, so buttons without a port keep their state; ReleaseLink relies on this too, after
// it closes the port.
void CVELT_UpdateDlg::EnablePortButtons()
{
    for (int i = 0; i < ids::kPortButtonCount; ++i)
        if (m_ComPortTable[i] != kNoPort)
            m_Host.EnableItem(ids::kFirstPortButton + i, true);
}

void CVELT_UpdateDlg::OnRefreshSerialPorts()
{
    CWaitCursor wait(m_Host);
    // Stays disabled until the end, where both a selected port and a firmware file are required.
    m_Host.EnableItem(ids::kBeginUpdate, false);

    // A port given on the command line wins over the one remembered from the last update.
    const int preselected = m_CommandLinePort != kNoCommandLinePort
                                ? int(m_CommandLinePort)
                                : m_Settings.ReadInt(product::kSettingsSection, product::kComPortEntry, kNoPort);

    ScanSerialPorts();
    EnablePortButtons();

    for (int i = 0; i < ids::kPortButtonCount; ++i) {
        const int button = ids::kFirstPortButton + i;
        if (m_ComPortTable[i] == kNoPort) {
            m_Host.ShowItem(button, false);
            m_Host.EnableItem(button, false);
        } else {
            m_Host.ShowItem(button, true);
            m_Host.EnableItem(button, true);
            m_Host.SetItemText(button, ComPortName(m_ComPortTable[i]));
        }
    }

    int selected = -1;  // no button
    if (preselected != kNoPort)
        for (int i = 0; i < ids::kPortButtonCount; ++i)
            if (m_ComPortTable[i] == preselected) {
                selected = ids::kFirstPortButton + i;
                break;
            }
    // Without a usable preselection the lowest port is taken. The table has no gaps, so an empty
    // slot 0 means no ports at all.
    if (selected == -1 && m_ComPortTable[0] != kNoPort)
        selected = ids::kFirstPortButton;
    m_Host.CheckRadioButton(ids::kFirstPortButton, ids::kLastPortButton, selected);

    if (selected != -1 && !m_FirmwareFile.empty())
        m_Host.EnableItem(ids::kBeginUpdate, true);

    m_Host.SetItemText(ids::kFirmwareVersionLine, texts::kFirmwareVersionLabel + m_FirmwareVersion);
    m_Host.SetItemText(ids::kBootLoaderVersionLine, "");
    m_Host.SetItemText(ids::kPageProgressLine, "");
    m_Host.SetItemText(ids::kStatusLine, "");
}
