#include "ui/terminal/TerminalHost.h"

#include "app/Product.h"

void TerminalHost::RunPosted()
{
    while (!m_Posted.empty())
        PumpMessage();
}

bool TerminalHost::IsEnabled(int id) const
{
    const auto found = m_Enabled.find(id);
    return found == m_Enabled.end() || found->second;
}

void TerminalHost::SetItemText(int id, const std::string& text)
{
    std::string& current = m_Texts[id];
    if (current == text)
        return;  // the blinking prompt and repeated clears are no news
    current = text;
    m_View.OnLineText(id, text);
}

int TerminalHost::GetCheckedRadioButton(int firstId, int lastId)
{
    return m_Checked >= firstId && m_Checked <= lastId ? m_Checked : 0;
}

void TerminalHost::CheckRadioButton(int firstId, int lastId, int checkId)
{
    m_Checked = checkId >= firstId && checkId <= lastId ? checkId : 0;
}

int TerminalHost::ShowMessageBox(const std::string& text, const char* caption, unsigned type)
{
    m_View.OnMessage(text, caption != nullptr ? caption : product::ProgramTitle(), type);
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
    if (message != kMsgPaint && dispatch)
        dispatch(message);
}

uintptr_t TerminalHost::StartTimer(unsigned id, unsigned periodMs)
{
    if (onStartTimer)
        onStartTimer(periodMs);
    return id;
}
