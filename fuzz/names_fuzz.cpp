// A name's whole path: bytes from a device source, checked and turned into
// wide text, then written to standard output as UTF-8.
#include "consoleout.h"
#include "standin.h"

#include <stdint.h>
#include <stdlib.h>

#include <iostream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    std::string bytes(reinterpret_cast<const char*>(pb), cb);
    std::wstring name = WideNameFromUtf8(bytes);

    // Nothing that can steer a terminal or end a line survives.
    for (wchar_t wch : name) {
        char32_t ch = static_cast<char32_t>(wch);
        if (IsControlCharacter(ch) || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
            abort();
    }

    std::stringbuf captured;
    std::streambuf* pOld = std::cout.rdbuf(&captured);
    InitConsoleOutput();
    std::wcout << name.c_str() << std::endl;
    std::cout.rdbuf(pOld);
    if (!std::wcout.good())
        abort();

    // What was written is the name, whole, as valid UTF-8, and one line.
    std::string out = captured.str();
    if (out.empty() || out.back() != '\n')
        abort();
    out.pop_back();
    if (WideNameFromUtf8(out) != name)
        abort();
    return 0;
}
