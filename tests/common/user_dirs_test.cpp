/*
 * Derives a user's directories from environment variables and, when HOME is unset, from the user
 * database. Each test sets the variables it depends on through a scoped environment, so the
 * results do not follow the account running the tests. A variable counts only if it holds an
 * absolute path.
 */
#include "common/user_dirs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/scoped_environment.h"

namespace kanadamari {

namespace {

TEST(UserDirs, VariablesThatAreNotAbsolutePathsFallBackToTheHomeDefaults) {
  struct Case {
    const char* name;
    const char* config;
    const char* cache;
    const char* runtime;
    // The runtime directory alone has no default under the home: without a usable variable it
    // stays empty.
    UserDirs expected;
  } cases[] = {
      {"unset",
       nullptr,
       nullptr,
       nullptr,
       {"/h", "/h/.config", "/h/.cache", "/h/.local/state", ""}},
      {"set", "/c", "/k", "/run/user/7", {"/h", "/c", "/k", "/h/.local/state", "/run/user/7"}},
      {"empty", "", "", "", {"/h", "/h/.config", "/h/.cache", "/h/.local/state", ""}},
      {"relative", "conf", "./k", "run", {"/h", "/h/.config", "/h/.cache", "/h/.local/state", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // XDG_STATE_HOME is unset in each case, so stateHome shows the default throughout, even where
    // the other variables are set.
    ScopedEnvironment environment({{"HOME", "/h"},
                                   {"XDG_CONFIG_HOME", c.config},
                                   {"XDG_CACHE_HOME", c.cache},
                                   {"XDG_STATE_HOME", nullptr},
                                   {"XDG_RUNTIME_DIR", c.runtime}});
    UserDirs dirs = UserDirsFromEnvironment();
    EXPECT_EQ(dirs.home, c.expected.home);
    EXPECT_EQ(dirs.configHome, c.expected.configHome);
    EXPECT_EQ(dirs.cacheHome, c.expected.cacheHome);
    EXPECT_EQ(dirs.stateHome, c.expected.stateHome);
    EXPECT_EQ(dirs.runtimeDir, c.expected.runtimeDir);
  }
}

// A user database whose entry for the running user has `home`.
class OwnHomeEnv : public Env {
 public:
  // Stands in for the real user database, so a test can choose the home that the lookup finds.
  explicit OwnHomeEnv(std::string home) : home_(std::move(home)) {}
  std::string OwnHome() override { return home_; }

 private:
  std::string home_;
};

TEST(UserDirs, WithoutHomeTheHomeComesFromThePasswordDatabase) {
  // XDG_CONFIG_HOME must be unset too; an absolute value from outside would win over the default
  // under the home that is checked below.
  ScopedEnvironment environment({{"HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}});
  OwnHomeEnv database("/home/kana");
  UserDirs dirs = UserDirsFromEnvironment(&database);
  EXPECT_EQ(dirs.home, "/home/kana");
  EXPECT_EQ(dirs.configHome, "/home/kana/.config");
  // An entry without one, or with a relative home, gives no home and no defaults under it.
  for (const char* home : {"", "relative/home"}) {
    OwnHomeEnv other(home);
    dirs = UserDirsFromEnvironment(&other);
    EXPECT_EQ(dirs.home, "") << home;
    // Empty, not "/.config": a default is not built on an empty home.
    EXPECT_EQ(dirs.configHome, "") << home;
  }
}

}  // namespace

}  // namespace kanadamari
