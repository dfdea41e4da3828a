/*
 * Cuts the chunks from ReadChunk into lines, keeping what follows a line's end for the next call.
 */
#include "ui/terminal/LineSource.h"

bool ChunkedLineSource::ReadLine(std::string& line)
{
    for (;;) {
        const size_t end = m_Pending.find('\n');
        // Lines already buffered go out before ReadChunk may block again.
        if (end != std::string::npos) {
            line = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        char buffer[256];
        const size_t got = ReadChunk(buffer, sizeof buffer);
        if (got == 0)
            return false;
        m_Pending.append(buffer, got);
    }
}
