// Standard output for lsmedia on both targets: names pass through the one
// rule for outside text on their way to UTF-8, and, on POSIX systems,
// standard output waits for a slow reader and survives one that has gone.
// SPDX-License-Identifier: MIT
#include "consoleout.h"
#include "textrules.h"

#include <iostream>
#include <new>
#include <streambuf>

#ifdef _WIN32
#include <windows.h>
#else
#include "base/writeall.h"

#include <signal.h>
#include <unistd.h>
#endif

namespace {

// An object made once in storage of its own and never destroyed: the streams
// flush through their buffers while the process exits, and making them needs
// no allocation that could fail.
template <class T, class... Args>
T* MakeForever(Args... args)
{
    alignas(T) static unsigned char s_rgbStorage[sizeof(T)];
    return new (s_rgbStorage) T(args...);
}

void AppendUtf8(char32_t ch, std::string& out)
{
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

bool IsHighSurrogate(char32_t ch)
{
    return ch >= 0xD800 && ch <= 0xDBFF;
}
bool IsLowSurrogate(char32_t ch)
{
    return ch >= 0xDC00 && ch <= 0xDFFF;
}

// The wide output stream's buffer: encodes to UTF-8 and hands the bytes to
// whatever buffer the narrow stream writes to at that moment, so that the two
// streams share one byte sequence and one order. It never reports a failure,
// so the wide stream never goes bad.
//
// What is inserted as text (a name: `wcout << bstrVal`) arrives through
// xsputn and passes through the rule for outside text, its line ends
// included; the line end that `endl` puts arrives alone through overflow.
// On Linux the stand-in has applied the rule already as it made the name
// (posix/devenum/names.cpp): applying it here as well is a defence in depth,
// and the one wall on Windows, where the registry's names come unchecked.
class Utf8WideBuf : public std::wstreambuf {
protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            wchar_t wch = traits_type::to_char_type(ch);
            Put(&wch, 1, false);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const wchar_t* pwch, std::streamsize cch) override
    {
        Put(pwch, static_cast<size_t>(cch), true);
        return cch;
    }

    int sync() override
    {
        if (std::streambuf* pTarget = std::cout.rdbuf())
            pTarget->pubsync();
        return 0;
    }

private:
    void Put(const wchar_t* pwch, size_t cch, bool fOutsideText)
    {
        std::streambuf* pTarget = std::cout.rdbuf();
        m_bytes.clear();
        try {
            m_encoder.Encode(pwch, cch, m_bytes, fOutsideText);
        } catch (const std::bad_alloc&) {
            // No room for the whole text: a unit at a time, each short
            // enough to need none.
            for (size_t i = 0; i < cch; i++) {
                std::string one;
                m_encoder.Encode(pwch + i, 1, one, fOutsideText);
                if (pTarget != nullptr && !one.empty())
                    pTarget->sputn(one.data(), static_cast<std::streamsize>(one.size()));
            }
            return;
        }
        if (pTarget != nullptr && !m_bytes.empty())
            pTarget->sputn(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()));
    }

    Utf8Encoder m_encoder;
    std::string m_bytes;
};

// A narrow stream's buffer that collects what is written and hands it on,
// as its subclass sees fit, at each flush: every line ends with one.
class LineBuf : public std::streambuf {
protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            char b = traits_type::to_char_type(ch);
            Append(&b, 1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* pch, std::streamsize cch) override
    {
        Append(pch, static_cast<size_t>(cch));
        return cch;
    }

    std::string m_bytes;

private:
    // A buffer that cannot grow never fails the stream (which would then stay
    // bad for the rest of the run): what it holds goes out, and the rest goes
    // through the room it has.
    void Append(const char* pch, size_t cch)
    {
        try {
            m_bytes.append(pch, cch);
            return;
        } catch (const std::bad_alloc&) {
        }
        sync();
        size_t cbRoom = m_bytes.capacity() > 0 ? m_bytes.capacity() : 1;
        for (size_t i = 0; i < cch; i += cbRoom) {
            m_bytes.append(pch + i, cch - i < cbRoom ? cch - i : cbRoom);
            sync();
        }
    }
};

#ifdef _WIN32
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
#else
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
#endif

}  // namespace

void Utf8Encoder::Encode(const wchar_t* pwch, size_t cch, std::string& out, bool fOutsideText)
{
    auto Append = [&](char32_t ch) {
        bool fReplace = fOutsideText ? IsUnsafeCharacter(ch)
                                     : IsHighSurrogate(ch) || IsLowSurrogate(ch) || ch > 0x10FFFF;
        AppendUtf8(fReplace ? kReplacementCharacter : ch, out);
    };
    for (size_t i = 0; i < cch; i++) {
        char32_t ch = static_cast<char32_t>(pwch[i]);
        if (sizeof(wchar_t) == 2)
            ch &= 0xFFFF;
        if (m_chHigh != 0) {
            char32_t chHigh = m_chHigh;
            m_chHigh = 0;
            if (sizeof(wchar_t) == 2 && IsLowSurrogate(ch)) {
                Append(0x10000 + ((chHigh - 0xD800) << 10) + (ch - 0xDC00));
                continue;
            }
            AppendUtf8(kReplacementCharacter, out);
        }
        if (sizeof(wchar_t) == 2 && IsHighSurrogate(ch))
            m_chHigh = ch;
        else
            Append(ch);
    }
}

void Utf8Encoder::Finish(std::string& out)
{
    if (m_chHigh != 0) {
        m_chHigh = 0;
        AppendUtf8(kReplacementCharacter, out);
    }
}

std::string Utf8FromWide(const wchar_t* pwch, size_t cch)
{
    std::string out;
    Utf8Encoder encoder;
    encoder.Encode(pwch, cch, out);
    encoder.Finish(out);
    return out;
}

void InitConsoleOutput()
{
    // Never destroyed: the streams flush through it while the process exits,
    // after function-local statics are gone.
    static Utf8WideBuf* const s_pWideBuf = MakeForever<Utf8WideBuf>();
    PrepareConsole();
    std::wcout.rdbuf(s_pWideBuf);
    std::wcout.clear();
}
