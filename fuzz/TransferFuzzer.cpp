// The page transfer against whatever a Base might answer: the input is the
// Base's answer bytes (after a first byte that picks when they arrive), put on
// the in-process simulated line on virtual time. Whatever comes, the host must
// end with exactly one report, release the port, remember the port only after
// a real success, and only ever send whole, correct frames in page order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/SystemFileSystem.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/VirtualClock.h"
#include "tools/basesim/SimulatedLine.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"

namespace {

constexpr int kPages = 3;
constexpr size_t kFrameBytes = 4 + 256 + 1;
const std::string kIdentification = "&%*-TN-USB-KV73-1.00";

// The scratch directory of this process (below), once made.
std::string g_scratch;

void RemoveScratch()
{
    if (g_scratch.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
    g_scratch.clear();
}

void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "TransferFuzzer.cpp:%d: check failed\n", line);
        RemoveScratch();  // the input alone reproduces the failure
        std::abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

// A scratch directory with a three-page firmware file, made once per process
// and removed when the process exits.
const std::string& Directory()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/kv73-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        Check(made != nullptr);
        g_scratch = made;
        std::atexit(RemoveScratch);
        const std::string path = std::string(made) + "/";
        std::ofstream out(path + "fw.bin", std::ios::binary);
        for (int i = 0; i < 2 * 256 + 77; ++i)
            out.put(char(i * 7 + 3));
        return path;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t delayMs = uint32_t(data[0]) * 20;  // 0 (purged as leftovers) to 5100 (too late)
    const std::vector<uint8_t> answer(data + 1, data + size);

    VirtualClock clock(0xFFFFF000u);  // the tick counter wraps during the run
    basesim::BaseConfig config;
    config.resetDelayMs = -1;  // the Base's own answers never come: only the input speaks
    basesim::BaseModel model(config);
    basesim::SimulatedLine line(clock, model, 7);
    FakeDialogHost host;
    MemorySettings settings;
    SystemFileSystem files;
    FakePortSource ports;
    FakePeerNotices peers;
    CVELT_UpdateDlg dlg(UpdateDlgServices{host, clock, settings, files, line, ports, peers}, 255);
    dlg.m_ProgramDir = Directory();
    dlg.m_TempDir = Directory();
    dlg.m_FirmwareFile = "fw.bin";
    dlg.m_PageSize = 256;
    dlg.m_ComPortTable[0] = 7;
    Check(dlg.BuildPageImage(dlg.m_FirmwareFile));
    Check(dlg.m_Serial.Open(7, 9600, 'N', 8, 1) != 0);

    line.BaseSend(answer, delayMs);
    dlg.TransferFirmware();
    dlg.DeletePageImage();

    // One report, the port released, the remembered port only after success.
    Check(host.boxes.size() == 1);
    Check(!line.open);
    const bool success = host.Text(ids::kStatusLine) == "Tarnel KV7.3 Base firmware successfully updated";
    Check(success || host.Text(ids::kStatusLine) == "Firmware update failed");
    Check(success == (settings.values.count("Settings\\ComPort") == 1));
    Check(!success || settings.values["Settings\\ComPort"] == 7);

    // What went out: the identification, then whole frames in page order, each
    // page at most five times, the end marker only after the last page.
    std::vector<uint8_t> sent;
    for (const auto& w : line.Link().Sent(basesim::BaseLink::Dir::HostToBase))
        sent.push_back(w.value);
    Check(sent.size() >= kIdentification.size());
    Check(std::string(sent.begin(), sent.begin() + long(kIdentification.size())) == kIdentification);
    size_t at = kIdentification.size();
    uint32_t expected = 0;
    int sends = 0;
    bool ended = false;
    std::ifstream image(Directory() + "fw.bin", std::ios::binary);
    std::vector<uint8_t> firmware((std::istreambuf_iterator<char>(image)), {});
    firmware.resize(kPages * 256, 0xFF);
    while (at < sent.size()) {
        Check(!ended);
        Check(sent.size() - at >= 4);
        const uint32_t offset =
            uint32_t(sent[at]) << 24 | uint32_t(sent[at + 1]) << 16 | uint32_t(sent[at + 2]) << 8 | sent[at + 3];
        if (offset == 0xFFFFFFFFu) {
            Check(expected == (kPages - 1) * 256u && sends > 0 && sent.size() - at == 4);
            ended = true;
            at += 4;
            continue;
        }
        Check(sent.size() - at >= kFrameBytes);
        if (offset == expected + 256 && sends > 0) {
            expected = offset;
            sends = 0;
        }
        Check(offset == expected && ++sends <= 5);
        uint8_t sum = 0;
        for (size_t i = 0; i < 256; ++i) {
            Check(sent[at + 4 + i] == firmware[offset + i]);
            sum = uint8_t(sum + sent[at + 4 + i]);
        }
        Check(sent[at + 4 + 256] == sum);
        at += kFrameBytes;
    }
    Check(ended == success);
    return 0;
}
