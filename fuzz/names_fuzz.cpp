// A name's whole path: bytes from a device source, checked and turned into
// wide text, then written to standard output as UTF-8.
// SPDX-License-Identifier: MIT
#include "consoleout.h"
#include "devenum/names.h"
#include "textrules.h"

#include <stdint.h>
#include <stdlib.h>

#include <iostream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    std::string bytes(reinterpret_cast<const char*>(pb), cb);
    std::wstring name = WideNameFromUtf8(bytes);

    // Nothing that can steer a terminal, end a line or reorder it survives.
    for (wchar_t wch : name) {
        if (IsUnsafeCharacter(static_cast<char32_t>(wch)))
            abort();
    }

    InitConsoleOutput();
    std::stringbuf captured;
    std::streambuf* pOld = std::cout.rdbuf(&captured);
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
