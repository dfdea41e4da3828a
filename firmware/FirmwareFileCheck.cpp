#include "firmware/FirmwareFileCheck.h"

#include <cstdio>
#include <memory>

#include "app/Product.h"
#include "ui/ControlIds.h"
#include "ui/CVELT_UpdateDlg.h"

std::string FormatFirmwareFileTime(bool known, const LocalTime& local)
{
    int month = 0, day = 0, year = 0;
    int hour = -1, minute = -1, second = -1;
    const char* half = "AM";
    if (known) {
        month = local.month;
        day = local.day;
        year = local.year;
        minute = local.minute;
        second = local.second;
        // Hours after midnight stay 0 with AM; noon is 12 PM.
        hour = local.hour;
        if (hour >= 12) {
            half = "PM";
            if (hour > 12)
                hour -= 12;
        }
    }
    char date[64];
    std::snprintf(date, sizeof(date), "     (%d-%d-%d, ", month, day, year);
    char clock[64];
    std::snprintf(clock, sizeof(clock), "%2d:%2d:%2d %s)", hour, minute, second, half);
    // Minutes and seconds always show two digits; the hour keeps its leading space.
    if (clock[3] == ' ')
        clock[3] = '0';
    if (clock[6] == ' ')
        clock[6] = '0';
    return std::string(date) + clock;
}

bool CVELT_UpdateDlg::CheckFirmwareFile()
{
    bool result = true;
    std::string timePart;
    if (std::unique_ptr<IFile> file = m_Files.Open(m_ProgramDir + m_FirmwareFile, FileOpen::ReadExclusive)) {
        // Opened only to prove it can be, and for its time of last write.
        LocalTime local;
        const bool known = file->GetModificationTime(local);
        timePart = FormatFirmwareFileTime(known, local);
    } else {
        const std::string caption = product::UpdateName();
        m_Host.ShowMessageBox("Unable to open the firmware hex file:     \n     " + m_FirmwareFile + "     ",
                              caption.c_str(), kMbIconWarning | kMbOk);
        m_Host.EnableItem(ids::kBeginUpdate, false);
        result = false;
    }
    m_Host.SetItemText(ids::kFirmwareFileLine, "Firmware file  =  " + m_FirmwareFile + timePart);
    return result;
}
