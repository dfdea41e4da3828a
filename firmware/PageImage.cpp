#include "firmware/PageImage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Product.h"
#include "bootloader/Protocol.h"
#include "ui/CVELT_UpdateDlg.h"

namespace {

constexpr const char* kTooLarge = " is too large (more than 2147483647 bytes).";
static_assert(kMaxFirmwareBytes == 2147483647, "the message names the limit");
constexpr const char* kReadFailed = "Unable to read the firmware file.";
constexpr const char* kWriteFailed = "Unable to write the temporary firmware file.";
constexpr const char* kChangedSinceChecked =
    "The firmware file changed after it was checked: its bytes are not the ones checked. No page was sent.";
constexpr const char* kCannotCompare =
    "The firmware file cannot be compared with the one checked: this system cannot make a SHA-256. No page was sent.";

}  // namespace

std::string CVELT_UpdateDlg::PageImagePath() const
{
    return m_TempDir + kPageImageName;
}

bool CVELT_UpdateDlg::CheckFirmwareSize(const std::function<void()>& beforeBox)
{
    std::unique_ptr<IFile> source = m_Files.Open(m_ProgramDir + m_FirmwareFile, FileOpen::ReadShared);
    if (!source)
        return true;  // gone since the file check: the build reports it
    const int64_t length = source->GetLength();
    source.reset();
    const char* problem = nullptr;
    if (length == 0)
        problem = " is empty.";
    else if (length > kMaxFirmwareBytes)
        problem = kTooLarge;
    if (problem == nullptr)
        return true;
    if (beforeBox)
        beforeBox();
    m_Host.ShowMessageBox("The firmware file " + m_FirmwareFile + problem + "\n\nNothing was sent to the " +
                              product::kDisplayName + "; its firmware is unchanged.",
                          product::kFailureCaption, kMbIconWarning | kMbOk);
    return false;
}

bool CVELT_UpdateDlg::BuildPageImage(const std::string& firmwareFile, const std::function<void()>& beforeBox)
{
    const std::string sourcePath = m_ProgramDir + firmwareFile;
    m_PageImage.reset();  // a build starts afresh

    std::unique_ptr<IFile> source;
    std::unique_ptr<IFile> image;
    // Every failure ends here: the files closed, a half-built image removed (the
    // program may be ended while the box is up, and no copy of the firmware may
    // stay behind), then the box.
    auto fail = [&](const char* text, const char* caption) {
        source.reset();
        if (image) {
            image->Remove();
            image.reset();
        }
        if (beforeBox)
            beforeBox();
        m_Host.ShowMessageBox(text, caption, kMbOk);
        return false;
    };

    source = m_Files.Open(sourcePath, FileOpen::ReadShared);
    if (!source) {
        DeletePageImage();  // no stale image from an earlier run may be sent
        return fail("Unable to open the firmware file.", product::kFailureCaption);
    }
    // Refused before anything is copied: a file this large would fill the
    // temporary folder only to be turned down (or cut to 32 bits) afterwards.
    const int64_t fullLength = source->GetLength();
    if (fullLength > kMaxFirmwareBytes)
        return fail((std::string("The firmware file") + kTooLarge).c_str(), product::kFailureCaption);
    image = m_Files.Open(PageImagePath(), FileOpen::CreateReadWriteExclusive);
    if (!image)
        return fail("Unable to create the temporary firmware file.", product::kFailureCaption);

    const int32_t pageSize = m_PageSize;
    if (pageSize <= 0 || pageSize > protocol::kPageBufferSize) {
        // The controller always sets 256; anything else would overrun the buffer.
        return fail("Invalid firmware page size.", product::kFailureCaption);
    }
    // The length taken as a signed 32-bit number (it fits: checked above); the
    // sum is formed wider so it cannot overflow.
    const int32_t length = fullLength < 0 ? 0 : static_cast<int32_t>(fullLength);
    const int32_t pagesRequired = static_cast<int32_t>((int64_t(length) + pageSize - 1) / pageSize);

    // A failed read or write in the middle of the copy ends the build: a page
    // image with a hole in it must never reach the Base.
    const char* copyError = nullptr;
    int32_t pagesWritten = 0;
    // The bytes copied are the ones checked before (a verified signature, a
    // digest the caller expects): digested as they are read, not from another
    // open, so a file swapped in between is caught.
    std::vector<std::string> expected;
    if (m_Signature.state == SignatureState::Verified)
        expected.push_back(m_Signature.firmwareSha256);
    if (!m_ExpectedFirmwareSha256.empty())
        expected.push_back(m_ExpectedFirmwareSha256);
    std::unique_ptr<ISha256Digest> digest;
    if (!expected.empty()) {
        if (m_Sha256 == nullptr)
            return fail(kCannotCompare, product::kFailureCaption);
        digest = m_Sha256->Begin();
    }
    uint8_t buffer[protocol::kPageBufferSize];
    if (fullLength < 0 || !source->Seek(0)) {
        copyError = kReadFailed;
    } else if (!image->Seek(0)) {
        copyError = kWriteFailed;
    } else {
        std::memset(buffer, 0xFF, static_cast<size_t>(pageSize));
        int32_t count = source->Read(buffer, static_cast<uint32_t>(pageSize));
        for (;;) {
            if (count < 0) {
                copyError = kReadFailed;
                break;
            }
            if (count == 0)
                break;
            if (digest)
                digest->Add(buffer, static_cast<size_t>(count));
            if (!image->Write(buffer, static_cast<uint32_t>(pageSize))) {  // whole page, filling included
                copyError = kWriteFailed;
                break;
            }
            ++pagesWritten;
            if (count < pageSize)
                break;
            std::memset(buffer, 0xFF, static_cast<size_t>(pageSize));
            count = source->Read(buffer, static_cast<uint32_t>(pageSize));
        }
    }
    source.reset();

    if (copyError != nullptr)
        return fail(copyError, product::kFailureCaption);
    if (digest) {
        const std::string copied = digest->Hex();
        for (const std::string& sha256 : expected)
            if (copied != sha256)
                return fail(kChangedSinceChecked, product::kFailureCaption);
    }
    if (pagesWritten != pagesRequired) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "Invalid binary output file: \n    Number of pages required = %d\n    Number of pages written = %d",
                      static_cast<int>(pagesRequired), static_cast<int>(pagesWritten));
        return fail(text, nullptr);  // the application's name as caption
    }
    // Kept open and locked for the transfer: another run's build now fails
    // instead of slipping its own firmware under this run.
    m_PageImage = std::move(image);
    return true;
}

void CVELT_UpdateDlg::DeletePageImage()
{
    // Quiet by design: a page image that cannot be removed is emptied by the next build.
    // Removed only under our own exclusive open, so that an image another run
    // holds (its firmware, on its way to its Base) is never taken from it.
    try {
        if (m_PageImage) {
            m_PageImage->Remove();
            m_PageImage.reset();
            return;
        }
        const std::string imagePath = PageImagePath();
        if (!m_Files.Exists(imagePath))
            return;
        std::unique_ptr<IFile> stale = m_Files.Open(imagePath, FileOpen::ReadWriteExistingExclusive);
        if (stale)
            stale->Remove();
    } catch (...) {
    }
}
