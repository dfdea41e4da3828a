#pragma once
#include <utility>

#include "firmware/FileSystem.h"
#include "ui/DialogHost.h"
#include "ui/RecordingHost.h"
#include "ui/RunEvents.h"
#include "ui/UpdateHistory.h"

// A dialog's runs recorded in the history, wired in one place for every front
// end: the recorder as the dialog's observer (`inner` hears each call first),
// the host that tells it of each box, and the files that hand it the bytes each
// run read. The dialog is built on Host(), Files() and Observer(), which must
// outlive it; `flushAtDone` as for RecordingHost.
class RecordedRun {
public:
    RecordedRun(IDialogHost& host, IFileSystem& files, HistoryServices services, IRunObserver* inner = nullptr,
                bool flushAtDone = true)
        : m_Recorder(std::move(services), inner), m_Host(host, m_Recorder, flushAtDone), m_Files(files, m_Recorder)
    {
    }
    RecordedRun(const RecordedRun&) = delete;
    RecordedRun& operator=(const RecordedRun&) = delete;

    IDialogHost& Host() { return m_Host; }
    IFileSystem& Files() { return m_Files; }
    IRunObserver& Observer() { return m_Recorder; }
    UpdateRecorder& Recorder() { return m_Recorder; }
    // Writes what is pending (UpdateRecorder::Flush).
    void Flush() { m_Recorder.Flush(); }

private:
    UpdateRecorder m_Recorder;  // first made, last gone: the other two hold it
    RecordingHost m_Host;
    DigestingFileSystem m_Files;
};
