#pragma once

#include <string>

namespace kanadamari {

// Inside the settings module: how a line read from the file meets the kept lines.
enum class KeptLineMatch {
  kNone,        // not one of ours
  kKept,        // one of the kept lines; *kept holds it as it is written back
  kOtherValue,  // a kept line's key with a value this program does not know
};
KeptLineMatch MatchKeptLine(const std::string& line, std::string* kept);

}  // namespace kanadamari
