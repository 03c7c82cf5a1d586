// GStreamer's classes and the words they hold.
// SPDX-License-Identifier: MIT
#include "devenum/sources/gstreamer/classwords.h"

#include <algorithm>
#include <string_view>

namespace {

// White space, as GStreamer's plugins may leave it around a word.
const char kSpace[] = " \t\n\v\f\r";

// The pieces of `text` between `chSeparator`, white space around each left
// out, the empty ones left out.
template <typename Fn>
void EachPiece(std::string_view text, char chSeparator, Fn fnPiece)
{
    size_t iBegin = 0;
    while (iBegin <= text.size()) {
        size_t iEnd = text.find(chSeparator, iBegin);
        if (iEnd == std::string_view::npos)
            iEnd = text.size();
        std::string_view piece = text.substr(iBegin, iEnd - iBegin);
        size_t iFirst = piece.find_first_not_of(kSpace);
        if (iFirst != std::string_view::npos)
            fnPiece(piece.substr(iFirst, piece.find_last_not_of(kSpace) - iFirst + 1));
        iBegin = iEnd + 1;
    }
}

bool HoldsWord(const std::vector<std::string>& have, std::string_view word)
{
    if (std::find(have.begin(), have.end(), word) != have.end())
        return true;
    // One node for both directions (PipeWire's "Audio/Duplex") is a source
    // and a sink: PulseAudio's clients see it as both.
    return (word == "Source" || word == "Sink") &&
           std::find(have.begin(), have.end(), "Duplex") != have.end();
}

}  // namespace

std::vector<std::string> ClassWords(const std::string& klass)
{
    std::vector<std::string> words;
    EachPiece(klass, '/', [&words](std::string_view word) { words.emplace_back(word); });
    return words;
}

bool WordsHold(const std::vector<std::string>& have, const std::vector<std::string>& wanted)
{
    for (const std::string& word : wanted) {
        bool fHeld = false;
        EachPiece(word, '|', [&](std::string_view alternative) {
            fHeld = fHeld || HoldsWord(have, alternative);
        });
        if (!fHeld)
            return false;
    }
    return true;
}

bool ClassesHold(const std::string& have, const std::string& wanted)
{
    return WordsHold(ClassWords(have), ClassWords(wanted));
}
