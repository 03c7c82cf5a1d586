#include "consoleout.h"

#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <windows.h>
#include <stdlib.h>
#endif

namespace {

const char32_t kReplacement = 0xFFFD;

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
class Utf8WideBuf : public std::wstreambuf {
protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            wchar_t wch = traits_type::to_char_type(ch);
            Put(&wch, 1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const wchar_t* pwch, std::streamsize cch) override
    {
        Put(pwch, static_cast<size_t>(cch));
        return cch;
    }

    int sync() override
    {
        if (std::streambuf* pTarget = std::cout.rdbuf())
            pTarget->pubsync();
        return 0;
    }

private:
    void Put(const wchar_t* pwch, size_t cch)
    {
        m_bytes.clear();
        m_encoder.Encode(pwch, cch, m_bytes);
        std::streambuf* pTarget = std::cout.rdbuf();
        if (pTarget != nullptr && !m_bytes.empty())
            pTarget->sputn(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()));
    }

    Utf8Encoder m_encoder;
    std::string m_bytes;
};

#ifdef _WIN32
UINT g_uOldOutputCP = 0;

void RestoreOutputCP()
{
    std::cout.flush();
    SetConsoleOutputCP(g_uOldOutputCP);
}

// In a console the bytes are shown through the output code page: make it UTF-8
// for the run. Redirected output needs nothing: it is UTF-8 already.
void PrepareConsole()
{
    DWORD dwMode = 0;
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (g_uOldOutputCP != 0 || hOut == INVALID_HANDLE_VALUE || !GetConsoleMode(hOut, &dwMode))
        return;
    g_uOldOutputCP = GetConsoleOutputCP();
    if (g_uOldOutputCP != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        atexit(RestoreOutputCP);
}
#else
void PrepareConsole() {}
#endif

}  // namespace

void Utf8Encoder::Encode(const wchar_t* pwch, size_t cch, std::string& out)
{
    for (size_t i = 0; i < cch; i++) {
        char32_t ch = static_cast<char32_t>(pwch[i]);
        if (sizeof(wchar_t) == 2)
            ch &= 0xFFFF;
        if (m_chHigh != 0) {
            char32_t chHigh = m_chHigh;
            m_chHigh = 0;
            if (sizeof(wchar_t) == 2 && IsLowSurrogate(ch)) {
                AppendUtf8(0x10000 + ((chHigh - 0xD800) << 10) + (ch - 0xDC00), out);
                continue;
            }
            AppendUtf8(kReplacement, out);
        }
        if (sizeof(wchar_t) == 2 && IsHighSurrogate(ch)) {
            m_chHigh = ch;
        } else if (IsHighSurrogate(ch) || IsLowSurrogate(ch) || ch > 0x10FFFF) {
            AppendUtf8(kReplacement, out);
        } else {
            AppendUtf8(ch, out);
        }
    }
}

void Utf8Encoder::Finish(std::string& out)
{
    if (m_chHigh != 0) {
        m_chHigh = 0;
        AppendUtf8(kReplacement, out);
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
    static Utf8WideBuf* const s_pWideBuf = new Utf8WideBuf;
    PrepareConsole();
    std::wcout.rdbuf(s_pWideBuf);
    std::wcout.clear();
}
