// The one rule for outside text, shared by both targets: names come from
// devices, sound servers, plugins and the platform's registry, and none of
// them may steer a terminal, break a line or change how a line reads.
// SPDX-License-Identifier: MIT
#pragma once

// What is shown in place of anything that may not be printed.
const char32_t kReplacementCharacter = 0xFFFD;

// Whether `ch` is shown as U+FFFD rather than printed:
// - the C0 controls, DEL and the C1 controls (U+0000-U+001F, U+007F-U+009F):
//   escape sequences, bells, line ends and carriage returns;
// - the line and paragraph separators (U+2028, U+2029), which end a line for
//   Unicode-aware readers;
// - the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
//   U+2066-U+2069), which can make a name read backwards. The marks that
//   right-to-left names legitimately carry (U+200E, U+200F, U+061C) and the
//   zero-width joiner of emoji sequences are kept;
// - anything that is not a character: a surrogate, or beyond U+10FFFF.
inline bool IsUnsafeCharacter(char32_t ch)
{
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0x2028 || ch == 0x2029 ||
           (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069) ||
           (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF;
}
