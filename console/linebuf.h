// What the two targets' standard output share (consoleout.cpp,
// consoleout_windows.cpp, consoleout_posix.cpp): the narrow stream's buffer of
// whole lines, and the one function each target defines.
// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>

#include <new>
#include <streambuf>
#include <string>

// An object made once in storage of its own and never destroyed: the streams
// flush through their buffers while the process exits, and making them needs
// no allocation that could fail.
template <class T, class... Args>
T* MakeForever(Args... args)
{
    alignas(T) static unsigned char s_rgbStorage[sizeof(T)];
    return new (s_rgbStorage) T(args...);
}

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

// Gives the narrow stream the target's buffer on standard output, once;
// InitConsoleOutput() calls it (consoleout_windows.cpp, consoleout_posix.cpp).
void PrepareConsole();
