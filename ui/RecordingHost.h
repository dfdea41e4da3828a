#pragma once
#include "ui/ControlIds.h"
#include "ui/ForwardingDialogHost.h"
#include "ui/UpdateHistory.h"

// Stands between a window's dialog and its host for the history: tells the
// recorder of each box before it is shown, and writes a run's record once the
// window's run is over ("Done" enabled again: a cancel, which the dialog reports
// to no one, or an end whose box never came). Everything else passes straight on.
// Without `flushAtDone` the front end flushes the recorder itself: the terminal
// reports its own ends (a time limit, an interrupt) after the dialog's cancel has
// enabled "Done".
class RecordingHost final : public ForwardingDialogHost {
public:
    RecordingHost(IDialogHost& inner, UpdateRecorder& recorder, bool flushAtDone = true)
        : ForwardingDialogHost(inner), m_Recorder(recorder), m_FlushAtDone(flushAtDone)
    {
    }

    void EnableItem(int id, bool enable) override
    {
        // Written before "Done" shows the run is over, so that whoever sees the
        // window done finds its record.
        if (id == ids::kDone && enable && m_FlushAtDone)
            m_Recorder.Flush();
        ForwardingDialogHost::EnableItem(id, enable);
    }
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override
    {
        m_Recorder.BoxShown(text);
        return ForwardingDialogHost::ShowMessageBox(text, caption, type);
    }

private:
    UpdateRecorder& m_Recorder;
    const bool m_FlushAtDone;
};
