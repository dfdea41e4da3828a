// Colours, painting and the contact dialog openers of the update dialog.
#include "ui/ControlIds.h"
#include "ui/CVELT_UpdateDlg.h"

namespace {
constexpr uint32_t kDarkRed = Rgb(192, 0, 0);
}

CVELT_UpdateDlg::CtlColor CVELT_UpdateDlg::OnCtlColor(int controlId) const
{
    // The brush is always the default one, so the dialog background shows
    // behind the treated texts; the front end adds the bold font and a
    // transparent text background to every treated control.
    switch (controlId) {
    case ids::kProductNotice:
    case ids::kLogoNotice:
        return {true, kDarkRed};
    case ids::kStatusLine:
        // Only the blinking prompt is red; results show in the normal font.
        if (m_WaitingForBootLoader)
            return {true, kDarkRed};
        return {};
    case ids::kStepLine:
        return {true, m_StepTextColour};
    default:
        return {};
    }
}

CVELT_UpdateDlg::PaintAction CVELT_UpdateDlg::OnPaint(bool minimised) const
{
    if (minimised)
        return PaintAction::Icon;
    return m_LogoReady ? PaintAction::Logo : PaintAction::Nothing;
}

bool CVELT_UpdateDlg::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0u) != ids::kSysContactItem)
        return false;
    m_Host.RunContactDialog();
    return true;
}

void CVELT_UpdateDlg::OnContactInformation()
{
    m_Host.RunContactDialog();
}
