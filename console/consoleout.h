// Standard output for lsmedia: the narrow lines and the wide names reach
// standard output in program order, the names as UTF-8 and safe to print.
// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>
#include <string>

// Routes the wide output stream through UTF-8 into the narrow stream's buffer,
// replacing what outside text may not print (textrules.h). On POSIX systems
// it also makes standard output wait for a slow reader and survive one that
// has gone (SIGPIPE is ignored): the narrow stream gets a buffer of its own
// on standard output. Call once at the start of the run, before anything is
// written (and before a test puts a buffer of its own in the narrow stream);
// calling it again is harmless.
void InitConsoleOutput();

// Incremental wide-to-UTF-8 encoder. Wide text is UTF-16 where wchar_t has
// 16 bits and UTF-32 where it has 32; a unit that is not a character (a lone
// surrogate, a value beyond U+10FFFF) becomes U+FFFD.
class Utf8Encoder {
public:
    // Appends the UTF-8 form of `cch` units to `out`; outside text also has
    // what IsUnsafeCharacter names replaced. A high surrogate at the end is
    // held back until the next call shows what follows it.
    void Encode(const wchar_t* pwch, size_t cch, std::string& out, bool fOutsideText = false);
    // Writes out a held-back high surrogate as U+FFFD.
    void Finish(std::string& out);

private:
    char32_t m_chHigh = 0;
};

// The whole of `cch` wide units as UTF-8.
std::string Utf8FromWide(const wchar_t* pwch, size_t cch);
