// Standard output on POSIX systems: whole lines, waiting for a slow reader
// and dropped once it has gone.
// SPDX-License-Identifier: MIT
#include "linebuf.h"
#include "base/writeall.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>

namespace {

// The narrow stream's buffer on POSIX systems: whole lines to standard
// output, written at each flush. A reader that set the descriptor
// non-blocking is waited for; once the reader has gone (or the descriptor
// fails otherwise), output is dropped quietly and the run goes on.
class StdoutBuf : public LineBuf {
protected:
    int sync() override
    {
        // EPIPE, EBADF, a full disk: nobody to write to.
        if (!m_fGone && !WriteAll(STDOUT_FILENO, m_bytes.data(), m_bytes.size()))
            m_fGone = true;
        m_bytes.clear();
        return 0;
    }

private:
    bool m_fGone = false;
};

}  // namespace

void PrepareConsole()
{
    static StdoutBuf* s_pStdoutBuf = nullptr;
    if (s_pStdoutBuf != nullptr)
        return;
    // A reader that goes away, or a file that may grow no more (a file-size
    // limit), ends nothing: the writes fail, and the run goes on to its end
    // and its status 0.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    std::cout.flush();
    s_pStdoutBuf = MakeForever<StdoutBuf>();
    std::cout.rdbuf(s_pStdoutBuf);
}
