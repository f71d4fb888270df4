#pragma once

#include <memory>
#include <string>

#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

// A home of the test process's own: HOME and the XDG configuration, cache, data, state and
// runtime directories (the runtime one of mode 0700) point into a fresh temporary directory
// until destroyed, so that nothing a test runs (Qt's settings and runtime directory included)
// writes into the real ones. Made by the test mains before any test runs.
class PrivateHome {
 public:
  PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnvironment> environment_;
};

}  // namespace kanadamari
