#include "ui/CVELT_UpdateDlg.h"

CVELT_UpdateDlg::CVELT_UpdateDlg(const UpdateDlgServices& services, uint8_t commandLinePort)
    : m_Serial(services.serial),
      m_Host(services.host),
      m_Clock(services.clock),
      m_Settings(services.settings),
      m_Files(services.files),
      m_Ports(services.ports),
      m_Peers(services.peers),
      m_LineIdle(services.lineIdle),
      m_CommandLinePort(commandLinePort)
{
    for (int32_t& slot : m_ComPortTable)
        slot = -1;
}

CVELT_UpdateDlg::~CVELT_UpdateDlg()
{
    // A copy of the firmware is not left behind, however the dialog ends.
    if (m_PageImage)
        DeletePageImage();
}
