#pragma once
#include <cstdint>

// Every byte, wait and limit of the boot loader exchange, in one place.
namespace protocol {
// Wake-up
constexpr const char* kSpeedCommand = "\x1B$:U9";   // sent at 9600, then at 19200 baud
constexpr const char* kRestartCommand = "\x1B#:Z";  // sent at 38400 baud
constexpr uint8_t kWakeUpPoll = 0xC0;
constexpr uint8_t kWakeUpAnswer = 0xD0;
constexpr uint32_t kAfterSpeedCommandMs = 30;
constexpr uint32_t kAfterSpeedSwitchMs = 30;
constexpr uint32_t kAfterRestartMs = 50;
constexpr uint32_t kAfterRestartSettleMs = 200;

// Transfer
constexpr const char* kIdentification = "&%*-TN-USB-KV73-1.00";  // 20 characters, no terminator
constexpr const char* kExpectedVersion = "TN-BA73-1.00";          // 12 characters
constexpr uint8_t kVersionTerminator = 0x0D;
constexpr int kVersionLength = 12;
constexpr int kVersionBufferSize = 100;
constexpr uint8_t kReady = '!';      // ready byte, and page accepted
constexpr uint8_t kResend = '@';
constexpr int kMaxSendsPerPage = 5;  // first send and four resends
constexpr uint8_t kEndMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr int kPageSize = 256;
constexpr int kPageFrameBytes = 4 + kPageSize + 1;  // a page on the wire: offset, bytes, sum
// The largest page the program holds: the page image's copy buffer and the
// transfer's page buffer are this size, and a page size above it is refused.
constexpr int kPageBufferSize = 512;

constexpr uint32_t kBeforeIdentifyMs = 100;
constexpr uint32_t kAfterIdentifyMs = 20;
constexpr uint32_t kVersionLimitMs = 3000;
constexpr uint32_t kReadyLimitMs = 2000;
constexpr uint32_t kPageAnswerLimitMs = 3000;
constexpr uint32_t kAfterOffsetMs = 20;
constexpr uint32_t kAfterPageDataMs = 10;
constexpr uint32_t kAfterChecksumMs = 20;
constexpr uint32_t kAfterEndMarkerMs = 20;
// The 4 bytes of the end marker take about 1 ms on the line at 38400 baud.
constexpr uint32_t kEndMarkerDrainLimitMs = 1000;

// Line settings of the run
constexpr int kOpenBaud = 9600;
constexpr int kMiddleBaud = 19200;
constexpr int kBootLoaderBaud = 38400;
}  // namespace protocol
