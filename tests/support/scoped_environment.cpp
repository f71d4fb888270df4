/*
 * Sets environment variables for the lifetime of an object and puts the earlier values back on
 * destruction.
 */
#include "tests/support/scoped_environment.h"

#include <cstdlib>

namespace kanadamari {

namespace {

void SetOrUnset(const std::string& name, const char* value) {
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const std::map<std::string, const char*>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Copied before the variable changes, as setenv may invalidate `old`. An unset variable is
    // kept as nullopt, distinct from an empty one.
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    SetOrUnset(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) SetOrUnset(name, value ? value->c_str() : nullptr);
}

}  // namespace kanadamari
