// Names come from outside (a device, a sound server, a plugin): only valid
// UTF-8 and safe characters pass. The wide output stream applies the same
// rule again to every name it writes (console/consoleout.cpp): a defence in
// depth, so that a name reaching the stream by another path is safe too.
// SPDX-License-Identifier: MIT
#include "names.h"
#include "textrules.h"

namespace {

// Decodes one UTF-8 sequence at `bytes[i]`; on success sets `ch` and returns
// its length, else returns 0. Overlong forms, surrogates and values beyond
// U+10FFFF are invalid.
size_t DecodeOne(const std::string& bytes, size_t i, char32_t& ch)
{
    unsigned char b0 = static_cast<unsigned char>(bytes[i]);
    size_t cb;
    char32_t chMin;
    if (b0 < 0x80) {
        ch = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        cb = 2;
        ch = b0 & 0x1F;
        chMin = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        cb = 3;
        ch = b0 & 0x0F;
        chMin = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        cb = 4;
        ch = b0 & 0x07;
        chMin = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() - i < cb)
        return 0;
    for (size_t k = 1; k < cb; k++) {
        unsigned char b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        ch = (ch << 6) | (b & 0x3F);
    }
    if (ch < chMin || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        return 0;
    return cb;
}

void AppendWide(char32_t ch, std::wstring& out)
{
    if (sizeof(wchar_t) == 2 && ch >= 0x10000) {
        ch -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (ch >> 10));
        out += static_cast<wchar_t>(0xDC00 + (ch & 0x3FF));
    } else {
        out += static_cast<wchar_t>(ch);
    }
}

}  // namespace

std::wstring WideNameFromUtf8(const std::string& bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t ch = 0;
        size_t cb = DecodeOne(bytes, i, ch);
        if (cb == 0) {
            // One replacement per invalid byte: the next byte starts afresh.
            out += static_cast<wchar_t>(kReplacementCharacter);
            i++;
        } else {
            AppendWide(IsUnsafeCharacter(ch) ? kReplacementCharacter : ch, out);
            i += cb;
        }
    }
    return out;
}
