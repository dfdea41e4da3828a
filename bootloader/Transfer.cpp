#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/Product.h"
#include "bootloader/Protocol.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"
#include "ui/MakerContact.h"

namespace {

const char kFailedStatus[] = "Firmware update failed";
const char kStoppedText[] = "Firmware update stopped on request.";
const std::string kEndMarkerLost =
    std::string("The connection to the ") + product::kDisplayName + " was lost at the end of the update.";

// A protocol failure's message: first piece, the product display name, second piece.
struct FailureText {
    const char* first;
    const char* second;
};
constexpr FailureText kNoResponse{"No response from the ", "."};
constexpr FailureText kInvalidVersion{"Invalid version response from the ", ".     "};
constexpr FailureText kNoReady{"No ready response from the ", ".     "};
constexpr FailureText kInvalidReady{"Invalid ready response from the ", ".     "};

// Appended to the failure messages: what may have happened and whom to call.
std::string FailureAdvice()
{
    std::string advice = "\n\n";
    advice += "Firmware update terminated.\n";
    advice += "\n";
    advice += "If some of the firmware file was transferred, the firmware in the ";
    advice += product::kDisplayName;
    advice += " may be corrupt.     \n";
    advice += "\n";
    advice += "You should retry the firmware update procedure.\n";
    advice += "\n";
    advice += maker::SupportContact();
    advice += "\n";
    return advice;
}

}  // namespace

ByteWait CVELT_UpdateDlg::WaitForAnswer(uint32_t start, uint32_t limitMs)
{
    return WaitForByte(m_Serial, m_Clock, start, limitMs, m_LineIdle);
}

void CVELT_UpdateDlg::PaceSince(uint32_t start, uint32_t ms)
{
    const uint32_t spent = m_Clock.GetTickCount() - start;
    if (spent < ms)
        Pace(ms - spent);
}

void CVELT_UpdateDlg::Pace(uint32_t ms)
{
    if (m_LineIdle != nullptr)
        m_LineIdle->PassTime(m_Clock, ms);
    else
        BusyWait(m_Clock, ms);
}

void CVELT_UpdateDlg::TransferFirmware()
{
    CWaitCursor waitCursor(m_Host);

    // A firmware file that has gone since the run began: its own warning is shown,
    // the run's end told and its page image deleted before it (the program may be
    // ended while the box is up). The run no longer waits, so the reset prompt
    // must not stay.
    const bool packageThere = CheckFirmwareFile([this] {
        ReportEnd(RunOutcome::PackageInvalid);
        DeletePageImage();
    });
    if (!packageThere) {
        m_Host.SetItemText(ids::kStatusLine, "");
        return;
    }

    // Known once the ready byte has come; the pages the Base has taken so far.
    m_PageLoop = PageLoop{};
    int32_t& pageCount = m_PageLoop.count;

    auto fail = [this](RunOutcome outcome, const FailureText& failure) {
        FailTransfer(outcome, std::string(failure.first) + product::kDisplayName + failure.second);
    };
    auto failText = [this](RunOutcome outcome, const std::string& text) { FailTransfer(outcome, text); };

    m_Host.SetItemText(ids::kBootLoaderVersionLine, "");
    m_Host.SetItemText(ids::kPageProgressLine, "");
    m_Host.SetItemText(ids::kStatusLine, "");

    Pace(protocol::kBeforeIdentifyMs);
    m_Serial.PurgeInput();  // leftovers of the wake-up
    m_Serial.WriteString(protocol::kIdentification);
    Pace(protocol::kAfterIdentifyMs);

    // Version answer: exactly 12 characters and a carriage return, all within one limit.
    char version[protocol::kVersionBufferSize + 1] = {};
    int count = 0;
    const uint32_t versionStart = m_Clock.GetTickCount();
    for (;;) {
        const ByteWait next = WaitForAnswer(versionStart, protocol::kVersionLimitMs);
        // A device that has gone gives the box of an answer that did not come, at once.
        if (next.result == ByteWait::TimedOut || next.result == ByteWait::Gone)
            return fail(next.result == ByteWait::Gone ? RunOutcome::DeviceGone : RunOutcome::NoAnswer, kNoResponse);
        if (next.result == ByteWait::ReadFailed)
            return fail(RunOutcome::LinkLost, kInvalidVersion);
        // A wake-up answer to a late poll can arrive after the flush above. No
        // answer taken here starts with it (the expected one starts with 'T', the
        // empty one with NUL), so before the first byte of the answer it is skipped.
        if (count == 0 && next.byte == protocol::kWakeUpAnswer)
            continue;
        if (next.byte == protocol::kVersionTerminator) {
            if (count != protocol::kVersionLength)
                return fail(RunOutcome::WrongBootLoader, kInvalidVersion);
            version[count] = '\0';
            // An empty answer (NUL first) is accepted as well as the expected one.
            if (version[0] != '\0' && std::strcmp(version, protocol::kExpectedVersion) != 0)
                return fail(RunOutcome::WrongBootLoader, kInvalidVersion);
            break;
        }
        // A longer answer is counted but not stored: it can only fail.
        if (count < protocol::kVersionBufferSize)
            version[count] = char(next.byte);
        if (count <= protocol::kVersionBufferSize)
            ++count;
    }
    m_Host.SetItemText(ids::kBootLoaderVersionLine, std::string("Boot loader version  =  ") + version);
    m_Host.SetItemText(ids::kStepLine, "");
    m_Observer.BootLoaderAnswered(version);

    // Ready byte: only the first byte after the carriage return counts; a failed read counts as 0.
    const ByteWait ready = WaitForAnswer(m_Clock.GetTickCount(), protocol::kReadyLimitMs);
    if (ready.result == ByteWait::TimedOut || ready.result == ByteWait::Gone)
        return fail(ready.result == ByteWait::Gone ? RunOutcome::DeviceGone : RunOutcome::NoAnswer, kNoReady);
    if (ready.result == ByteWait::ReadFailed)
        return fail(RunOutcome::LinkLost, kInvalidReady);
    if (ready.byte != protocol::kReady)
        return fail(RunOutcome::PageRefused, kInvalidReady);

    // The pages come from the image this run built and has held locked since,
    // never from whatever file carries its name by now.
    if (!m_PageImage) {
        ReportEnd(RunOutcome::ImageFailed);
        ReleaseLink();
        m_Host.ShowMessageBox("Unable to open the temporary firmware file.               ",
                              product::kFailureCaption, kMbOk);
        return;
    }
    m_PageImage->Seek(0);
    const int32_t pageSize = m_PageSize;
    const int64_t length = m_PageImage->GetLength();
    pageCount = pageSize > 0 && length > 0 ? int32_t(length / pageSize) : 0;

    // An empty firmware file leaves nothing to send; an end marker now would
    // report an update that wrote nothing.
    if (pageCount == 0) {
        return failText(RunOutcome::PackageInvalid,
                        std::string("The firmware file is empty: there is nothing to send to the ") +
                            product::kDisplayName + ".");
    }

    m_PageLoop.page.assign(size_t(pageSize) > size_t(protocol::kPageBufferSize) ? size_t(pageSize)
                                                                                 : size_t(protocol::kPageBufferSize),
                           0);
    SendPages(false);
}

bool CVELT_UpdateDlg::FinishTransferFromPump()
{
    if (!m_PageLoop.inPump)
        return false;
    m_PageLoop.inPump = false;
    SendPages(true);
    m_PageLoop.finishedFromPump = true;
    // As after every transfer; the caller may never return to where that happens.
    DeletePageImage();
    return true;
}

void CVELT_UpdateDlg::FailTransfer(RunOutcome outcome, const std::string& text)
{
    // Every protocol failure ends the same way; the Base is left waiting.
    // Settled before the box: the program may be ended while it is up.
    ReportEnd(outcome, m_PageLoop.index, m_PageLoop.count, true);  // its box ends with FailureAdvice()
    DeletePageImage();
    ReleaseLink();
    m_Host.SetItemText(ids::kStatusLine, kFailedStatus);
    m_Host.ShowMessageBox(text + FailureAdvice(), product::kFailureCaption, kMbIconWarning | kMbOk);
}

void CVELT_UpdateDlg::SendPages(bool resumeAfterPump)
{
    auto fail = [this](RunOutcome outcome, const FailureText& failure) {
        FailTransfer(outcome, std::string(failure.first) + product::kDisplayName + failure.second);
    };
    auto failText = [this](RunOutcome outcome, const std::string& text) { FailTransfer(outcome, text); };
    PageLoop& loop = m_PageLoop;
    int32_t& pageIndex = loop.index;
    const int32_t pageCount = loop.count;
    int& resends = loop.resends;
    std::vector<uint8_t>& page = loop.page;
    const int32_t pageSize = m_PageSize;
    for (;;) {
        if (!resumeAfterPump) {
            // Between pages only, so that every page shown as sent has been accepted.
            if (resends == 0 && m_TransferStopRequested)
                return failText(RunOutcome::Stopped, kStoppedText);
            // A resend sends the buffer again as it stands. A short read would send
            // stale bytes as this page, so the page is read before any of it is sent.
            // (The image is looked up each time: the message dispatched for the page
            // before ran other handlers.)
            if (resends == 0 && (!m_PageImage || !m_PageImage->Seek(int64_t(pageIndex) * pageSize) ||
                                 m_PageImage->Read(page.data(), uint32_t(pageSize)) != pageSize))
                return failText(RunOutcome::ImageFailed, "Unable to read the temporary firmware file.");

            const uint32_t offset = uint32_t(pageIndex) * uint32_t(pageSize);
            m_Serial.WriteByte(uint8_t(offset >> 24));
            m_Serial.WriteByte(uint8_t(offset >> 16));
            m_Serial.WriteByte(uint8_t(offset >> 8));
            m_Serial.WriteByte(uint8_t(offset));
            loop.offsetSent = m_Clock.GetTickCount();
            // The window shows the page while the Base takes the offset: its drawing and
            // the one dispatched message are part of the wait, not added to every page.
            if (resends == 0) {
                char progress[80];
                std::snprintf(progress, sizeof progress, "Sending firmware page  %d  of  %d", pageIndex + 1,
                              pageCount);
                m_Host.SetItemText(ids::kPageProgressLine, progress);
                m_Observer.PageOnItsWay(pageIndex + 1, pageCount);
                if (pageIndex % 4 == 0) {
                    m_Host.InvalidateAll();
                    m_Host.UpdateNow();
                }
                m_Host.PostToSelf(kMsgPaint);
                loop.inPump = true;
                m_Host.PumpMessage();
                loop.inPump = false;
                // Finished from inside the pump (FinishTransferFromPump): nothing is left to do.
                if (loop.finishedFromPump)
                    return;
            }
        }
        resumeAfterPump = false;
        PaceSince(loop.offsetSent, protocol::kAfterOffsetMs);
        m_Serial.Write(page.data(), pageSize);
        Pace(protocol::kAfterPageDataMs);
        uint8_t checksum = 0;
        for (int32_t i = 0; i < pageSize; ++i)
            checksum = uint8_t(checksum + page[size_t(i)]);
        m_Serial.WriteByte(checksum);
        Pace(protocol::kAfterChecksumMs);

        // The page answer; a failed read refuses the page (the window's box) as a lost link.
        const ByteWait answered = WaitForAnswer(m_Clock.GetTickCount(), protocol::kPageAnswerLimitMs);
        if (answered.result == ByteWait::TimedOut || answered.result == ByteWait::Gone)
            return fail(answered.result == ByteWait::Gone ? RunOutcome::DeviceGone : RunOutcome::NoAnswer,
                        kNoResponse);
        if (answered.result == ByteWait::ReadFailed)
            return fail(RunOutcome::LinkLost, kInvalidReady);
        const uint8_t answer = answered.result == ByteWait::Byte ? answered.byte : 0;
        if (answer == protocol::kReady) {
            ++pageIndex;
            resends = 0;
            if (pageIndex == pageCount)
                break;
        } else if (answer == protocol::kResend) {
            if (++resends >= protocol::kMaxSendsPerPage)
                return fail(RunOutcome::PageRefused, kInvalidReady);
            m_Observer.PageResent(pageIndex + 1, resends + 1);
        } else {
            return fail(RunOutcome::PageRefused, kInvalidReady);
        }
    }

    // The Base takes the new firmware only on the end marker, so the update is done
    // only once the marker has been taken and has left the host. A byte not taken
    // ends the marker there: the rest would reach the Base as a broken frame. The
    // drain comes at once, before the Base can restart and its line go away.
    for (const uint8_t b : protocol::kEndMarker)
        if (!m_Serial.WriteByte(b))
            return failText(RunOutcome::LinkLost, kEndMarkerLost);
    if (!m_Serial.Drain(protocol::kEndMarkerDrainLimitMs))
        return failText(RunOutcome::LinkLost, kEndMarkerLost);
    Pace(protocol::kAfterEndMarkerMs);
    DeletePageImage();  // gone before the box, as the port is given back

    // Remembered while the port is still open: GetPort answers -1 once it is closed.
    m_Settings.WriteInt(product::kSettingsSection, product::kComPortEntry, m_Serial.GetPort());
    ReleaseLink();
    ReportEnd(RunOutcome::Updated, pageCount, pageCount);
    m_Host.SetItemText(ids::kStatusLine, std::string(product::kDisplayName) + " firmware successfully updated");
    m_Host.ShowMessageBox(std::string("The ") + product::kDisplayName + " firmware has been successfully updated.     ",
                          "Firmware Update Complete", kMbIconInformation | kMbOk);
}
