// The command line: the port parameter, the C library's number reading and
// the program directory taken from a raw Windows command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CVELT_UpdateApp.h"

namespace {

class NoPlatform : public IAppPlatform {
public:
    void InitCommonControls() override {}
    void InitRichEdit() override {}
    void SetRegistryKey(const std::string&) override {}
    std::string GetProgramDir() override { return std::string(); }
    std::string GetTempDir() override { return std::string(); }
    std::vector<std::string> GetArguments() override { return {}; }
    void RunUpdateDialog(CVELT_UpdateApp&, const std::string&, const std::string&) override {}
};

// atoi's reading with the result held at the int limits, done the long way.
long long ModelCInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 10000000000LL)
            value = 10000000000LL;  // far enough beyond either limit
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return 2147483647LL;
    if (value < -2147483648LL)
        return -2147483648LL;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Arguments are the NUL-separated pieces of the input.
    std::vector<std::string> arguments;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\0', start);
        arguments.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    NoPlatform platform;
    CVELT_UpdateApp app(platform);
    CUpdateCommandLineInfo info(app);
    ParseCommandLine(arguments, info);

    // The last "/C<n>" or "-C<n>" with n from 1 to 100 wins; nothing else sets the port.
    int want = 255;
    for (const std::string& a : arguments) {
        if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') && a[1] == 'C') {
            const long long n = ModelCInt(a.substr(2));
            if (n >= 1 && n <= 100)
                want = int(n);
        }
        if (ParseCInt(a.c_str()) != ModelCInt(a))
            std::abort();
    }
    if (app.m_CommandLinePort != want)
        std::abort();

    // The program directory is a piece of the command line ending in a backslash.
    const std::string dir = ProgramDirFromCommandLine(input);
    if (!dir.empty() && (dir.back() != '\\' || input.find(dir) == std::string::npos))
        std::abort();
    return 0;
}
