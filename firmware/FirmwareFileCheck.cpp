/*
 * Decides whether the firmware file named in the description may be sent, and shows its line in
 * the dialog. CheckFirmwareFile tests the name with NameStaysInFolder before it opens anything;
 * CheckSignature leaves its verdict in m_Signature, whose digest BuildPageImage later compares
 * with the bytes it copies. Both work from m_FirmwareFile, so ReadDescriptionFile has to run
 * first. A refusal calls beforeBox if there is one, shows a box, disables the begin button and
 * returns false.
 */
#include "firmware/FirmwareFileCheck.h"

#include <cstdio>
#include <memory>

#include "common/Product.h"
#include "firmware/DescriptionFile.h"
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
    // The padding keeps the colons in columns 2 and 5: 9:05:07 prints as " 9: 5: 7 AM)", and
    // columns 3 and 6 are the tens digits that get their zero below. A -1 fills both of its
    // columns and is left as it is.
    std::snprintf(clock, sizeof(clock), "%2d:%2d:%2d %s)", hour, minute, second, half);
    // Minutes and seconds always show two digits; the hour keeps its leading space.
    if (clock[3] == ' ')
        clock[3] = '0';
    if (clock[6] == ' ')
        clock[6] = '0';
    return std::string(date) + clock;
}

bool NameStaysInFolder(const std::string& name)
{
    // Counts the folders entered below the start: "a/../b.hex" goes 1, 0, 1 and passes, while
    // "a/../../b.hex" reaches -1 at its second ".." and fails at once, even if later parts would
    // lead back in.
    int depth = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::string OutsideFolderWarning(const std::string& name)
{
    return "The firmware file named in the firmware description file lies outside its folder:     \n     " + name +
           "     \n\nOnly a file in the folder of the description file, or in a folder below it, is sent to the " +
           product::kDisplayName + ".\n\nFirmware update will be disabled.";
}

bool CVELT_UpdateDlg::CheckFirmwareFile(const std::function<void()>& beforeBox)
{
    bool result = true;
    std::string timePart;
    auto refuse = [&](const std::string& text) {
        const std::string caption = product::UpdateName();
        if (beforeBox)
            beforeBox();
        m_Host.ShowMessageBox(text, caption.c_str(), kMbIconWarning | kMbOk);
        m_Host.EnableItem(ids::kBeginUpdate, false);
        result = false;
    };
    // The name comes from a file beside the program; it may not reach beyond the
    // package folder, or any file the user can read would be sent to the Base.
    if (!NameStaysInFolder(m_FirmwareFile)) {
        refuse(OutsideFolderWarning(m_FirmwareFile));
    } else if (std::unique_ptr<IFile> file = m_Files.Open(m_ProgramDir + m_FirmwareFile, FileOpen::ReadShared)) {
        // Opened only to prove it can be, and for its time of last write.
        LocalTime local;
        const bool known = file->GetModificationTime(local);
        timePart = FormatFirmwareFileTime(known, local);
    } else {
        refuse("Unable to open the firmware hex file:     \n     " + m_FirmwareFile + "     ");
    }
    // Runs after a refusal too, so the dialog still names the file; timePart is then empty.
    m_Host.SetItemText(ids::kFirmwareFileLine, "Firmware file  =  " + m_FirmwareFile + timePart);
    return result;
}

bool CVELT_UpdateDlg::CheckSignature(const std::function<void()>& beforeBox)
{
    // Cleared first, so that the verdict on an earlier check cannot outlive it; without a trust
    // the state stays Unsigned.
    m_Signature = PackageSignature();
    if (m_Trust == nullptr)
        return true;
    m_Signature = CheckPackageSignature(m_Files, *m_Trust, m_ProgramDir, m_ProgramDir + kDescriptionFileName,
                                        m_ProgramDir + m_FirmwareFile);
    if (m_Signature.state != SignatureState::Refused)
        return true;
    if (beforeBox)
        beforeBox();
    const std::string caption = product::UpdateName();
    m_Host.ShowMessageBox(SignatureRefusal(m_Signature) + "\n\nFirmware update will be disabled.", caption.c_str(),
                          kMbIconWarning | kMbOk);
    m_Host.EnableItem(ids::kBeginUpdate, false);
    return false;
}
