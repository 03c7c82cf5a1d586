// GStreamer's classes, the one way both processes read them: an element's
// or a device provider's ("Codec/Encoder/Audio", "Sink/Source/Audio"), a
// device's ("Audio/Source"), and what the category table asks of them
// ("Encoder/Video|Image").
//
// A class is words between '/', in any order; white space around a word is
// no part of it (a plugin's "Codec/Encoder/Audio " is an audio encoder), and
// empty words are left out. A word is the whole word: "Source" is not
// "CameraSource". A word asked may give alternatives between '|', any one of
// which will do. A node for both directions ("Audio/Duplex") is a source and
// a sink. What asks for no word at all is held by every class.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The words of a class, in its order.
std::vector<std::string> ClassWords(const std::string& klass);

// Whether the words `have` hold every word of `wanted` (or one of a word's
// alternatives).
bool WordsHold(const std::vector<std::string>& have, const std::vector<std::string>& wanted);

// Whether the class `have` holds every word of the class `wanted`.
bool ClassesHold(const std::string& have, const std::string& wanted);
