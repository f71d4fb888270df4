#pragma once

#include <map>
#include <optional>
#include <string>

namespace kanadamari {

// Sets environment variables for one scope (nullptr unsets one) and puts the old values back
// when destroyed, however the test left the scope. Not for tests that run threads meanwhile.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, const char*>& values);
  ScopedEnvironment(const std::string& name, const char* value)
      : ScopedEnvironment(std::map<std::string, const char*>{{name, value}}) {}
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kanadamari
