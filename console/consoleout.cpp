// Standard output for lsmedia on both targets: names pass through the one
// rule for outside text on their way to UTF-8, and reach the narrow stream's
// buffer that each target's PrepareConsole() gives it (consoleout_windows.cpp,
// consoleout_posix.cpp).
// SPDX-License-Identifier: MIT
#include "consoleout.h"
#include "linebuf.h"
#include "textrules.h"

#include <iostream>
#include <new>
#include <streambuf>

namespace {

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
