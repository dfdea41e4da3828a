#include "ui/terminal/TerminalHost.h"

#include "common/Product.h"
#include "ui/CVELT_UpdateDlg.h"

void TerminalHost::RunPosted()
{
    while (!m_Posted.empty())
        PumpMessage();
}

int TerminalHost::GetCheckedRadioButton(int firstId, int lastId)
{
    return m_Checked >= firstId && m_Checked <= lastId ? m_Checked : 0;
}

void TerminalHost::CheckRadioButton(int firstId, int lastId, int checkId)
{
    m_Checked = checkId >= firstId && checkId <= lastId ? checkId : 0;
}

int TerminalHost::ShowMessageBox(const std::string& text, const char* caption, unsigned)
{
    m_View.OnMessage(text, caption != nullptr ? caption : product::ProgramTitle());
    return 1;  // IDOK: the only button of every box the dialog shows
}

void TerminalHost::PumpMessage()
{
    // The window's pump waits for a message; the dialog pumps only after it has
    // posted one, so an empty queue here has nothing to wait for.
    if (m_Posted.empty())
        return;
    const unsigned message = m_Posted.front();
    m_Posted.pop_front();
    if (message != kMsgPaint && m_Dialog != nullptr)
        m_Dialog->OnAppMessage(message);
}

uintptr_t TerminalHost::StartTimer(unsigned id, unsigned periodMs)
{
    m_Timer.Start(periodMs);
    return id;
}
