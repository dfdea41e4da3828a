#include "firmware/PageImage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ui/CVELT_UpdateDlg.h"

namespace {
constexpr const char* kErrorCaption = "Firmware Update Error";
}

bool CVELT_UpdateDlg::BuildPageImage(const std::string& firmwareFile)
{
    const std::string sourcePath = m_ProgramDir + firmwareFile;
    const std::string imagePath = m_TempDir + kPageImageName;

    std::unique_ptr<IFile> source = m_Files.Open(sourcePath, FileOpen::ReadExclusive);
    if (!source) {
        DeletePageImage();  // no stale image from an earlier run may be sent
        m_Host.ShowMessageBox("Unable to open the firmware file.", kErrorCaption, kMbOk);
        return false;
    }
    std::unique_ptr<IFile> image = m_Files.Open(imagePath, FileOpen::CreateReadWriteExclusive);
    if (!image) {
        m_Host.ShowMessageBox("Unable to create the temporary firmware file.", kErrorCaption, kMbOk);
        source.reset();
        return false;
    }

    const int32_t pageSize = m_PageSize;
    if (pageSize <= 0 || pageSize > kPageImageCopyBufferBytes) {
        // The controller always sets 256; anything else would overrun the buffer.
        source.reset();
        image.reset();
        m_Host.ShowMessageBox("Invalid firmware page size.", kErrorCaption, kMbOk);
        return false;
    }
    // The length taken as a signed 32-bit number; the sum is formed wider so it cannot overflow.
    const int64_t fullLength = source->GetLength();
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(fullLength));
    const int32_t pagesRequired = static_cast<int32_t>((int64_t(length) + pageSize - 1) / pageSize);

    // A failed read or write in the middle of the copy ends the build: a page
    // image with a hole in it must never reach the Base.
    const char* copyError = nullptr;
    int32_t pagesWritten = 0;
    uint8_t buffer[kPageImageCopyBufferBytes];
    if (fullLength < 0 || !source->Seek(0)) {
        copyError = "Unable to read the firmware file.";
    } else if (!image->Seek(0)) {
        copyError = "Unable to write the temporary firmware file.";
    } else {
        std::memset(buffer, 0xFF, static_cast<size_t>(pageSize));
        int32_t count = source->Read(buffer, static_cast<uint32_t>(pageSize));
        for (;;) {
            if (count < 0) {
                copyError = "Unable to read the firmware file.";
                break;
            }
            if (count == 0)
                break;
            if (!image->Write(buffer, static_cast<uint32_t>(pageSize))) {  // whole page, filling included
                copyError = "Unable to write the temporary firmware file.";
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
    image.reset();

    if (copyError != nullptr) {
        m_Host.ShowMessageBox(copyError, kErrorCaption, kMbOk);
        return false;
    }
    if (pagesWritten != pagesRequired) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "Invalid binary output file: \n    Number of pages required = %d\n    Number of pages written = %d",
                      static_cast<int>(pagesRequired), static_cast<int>(pagesWritten));
        m_Host.ShowMessageBox(text, nullptr, kMbOk);  // the application's name as caption
        return false;
    }
    return true;
}

void CVELT_UpdateDlg::DeletePageImage()
{
    // Quiet by design: a page image that cannot be removed is emptied by the next build.
    try {
        const std::string imagePath = m_TempDir + kPageImageName;
        if (m_Files.Exists(imagePath))
            m_Files.Remove(imagePath);
    } catch (...) {
    }
}
