// Standard output on Windows: a console gets wide text, anything else the
// UTF-8 bytes.
// SPDX-License-Identifier: MIT
#include "linebuf.h"

#include <windows.h>

#include <iostream>
#include <string>

namespace {

// The narrow stream's buffer in a console: the console takes wide text
// directly, so the names show their real characters whatever the console's
// code page, and the C run-time's own conversion of bytes is bypassed. Each
// line arrives whole (every line ends with a flush), as complete UTF-8. A
// character device that turns out not to be a console (NUL, a serial port)
// gets the bytes.
class ConsoleBuf : public LineBuf {
public:
    explicit ConsoleBuf(HANDLE hConsole) : m_hConsole(hConsole) {}

protected:
    int sync() override
    {
        if (m_bytes.empty())
            return 0;
        if (m_fBytes || !WriteWide())
            WriteBytes();
        m_bytes.clear();
        return 0;
    }

private:
    // Older consoles take at most 64 KB a call: a long name goes in pieces,
    // never split between the halves of a surrogate pair.
    static const DWORD kcwchPiece = 8192;

    bool WriteWide()
    {
        int cwch = MultiByteToWideChar(CP_UTF8, 0, m_bytes.data(), static_cast<int>(m_bytes.size()),
                                       nullptr, 0);
        std::wstring wide(static_cast<size_t>(cwch), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, m_bytes.data(), static_cast<int>(m_bytes.size()), &wide[0],
                            cwch);
        const wchar_t* pwch = wide.data();
        DWORD cLeft = static_cast<DWORD>(wide.size());
        while (cLeft > 0) {
            DWORD cPiece = cLeft < kcwchPiece ? cLeft : kcwchPiece;
            if (cPiece < cLeft && cPiece > 1 && pwch[cPiece - 1] >= 0xD800 &&
                pwch[cPiece - 1] <= 0xDBFF)
                cPiece--;
            DWORD cWritten = 0;
            if (!WriteConsoleW(m_hConsole, pwch, cPiece, &cWritten, nullptr) || cWritten == 0) {
                if (!m_fWideWorked && pwch == wide.data()) {
                    m_fBytes = true;  // no console after all: bytes from here on
                    return false;
                }
                break;
            }
            m_fWideWorked = true;
            pwch += cWritten;
            cLeft -= cWritten;
        }
        return true;
    }

    void WriteBytes()
    {
        const char* pb = m_bytes.data();
        DWORD cbLeft = static_cast<DWORD>(m_bytes.size());
        while (cbLeft > 0) {
            DWORD cbWritten = 0;
            if (!WriteFile(m_hConsole, pb, cbLeft, &cbWritten, nullptr) || cbWritten == 0)
                break;
            pb += cbWritten;
            cbLeft -= cbWritten;
        }
    }

    HANDLE m_hConsole;
    bool m_fWideWorked = false;
    bool m_fBytes = false;
};

}  // namespace

// Redirected output is written as UTF-8 bytes already; a console gets the
// wide text through ConsoleBuf. A console opened for writing only (as
// `> CON` opens it) does not answer GetConsoleMode: any character device is
// tried as a console.
void PrepareConsole()
{
    static ConsoleBuf* s_pConsoleBuf = nullptr;
    DWORD dwMode = 0;
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (s_pConsoleBuf != nullptr || hOut == INVALID_HANDLE_VALUE || hOut == nullptr ||
        (!GetConsoleMode(hOut, &dwMode) && GetFileType(hOut) != FILE_TYPE_CHAR))
        return;
    std::cout.flush();
    s_pConsoleBuf = MakeForever<ConsoleBuf>(hOut);
    std::cout.rdbuf(s_pConsoleBuf);
}
