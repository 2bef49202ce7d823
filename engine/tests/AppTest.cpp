/*
 * Tests three rules of engine/App.h: how many job workers run for a core count and the one-by-one
 * setting, which links are handed to the browser, and where the configuration file lies given HOME
 * and XDG_CONFIG_HOME. ScopedEnv sets a variable for one block and puts the earlier state back.
 */
#include "engine/App.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(AppRules, WorkerCount) {
  const struct {
    bool oneByOne;
    uint32_t cores;
    uint32_t workers;
  } cases[] = {
      {true, 8, 1}, {false, 8, 8}, {false, 2, 2}, {false, 1, 1}, {false, 0, 1}, {true, 1, 1},
  };
  // One by one always gives a single worker; otherwise the core count is used, and 0 cores still
  // give 1.
  for (const auto& c : cases) EXPECT_EQ(JobWorkerCount(c.oneByOne, c.cores), c.workers) << c.oneByOne << c.cores;
}

TEST(AppRules, OnlyHttpAndHttpsLinksGoToTheBrowser) {
  for (const char* href : {"https://example.org/x", "http://example.org", "https://"}) EXPECT_TRUE(IsWebLink(href));
  // The scheme must be lower case and at the very start: upper case, a leading blank or any other
  // scheme fails.
  for (const char* href : {"HTTPS://example.org", "Http://example.org", "page2.html", "#top", "ftp://example.org",
                           " https://example.org", "mailto:a@b", ""}) {
    EXPECT_FALSE(IsWebLink(href)) << href;
  }
}

// Sets an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The earlier value is kept so the destructor can restore it; a variable that was unset is
    // unset again.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppRules, ConfigurationFileFollowsXdgConfigHome) {
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(ConfigFilePath(), "/cfg/SorvanelBrannock/settings.conf");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
    EXPECT_EQ(ConfigFilePath(), "/home/tester/.config/SorvanelBrannock/settings.conf");
  }
  {
    // With XDG_CONFIG_HOME unset, the path falls back to HOME/.config.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(ConfigFilePath(), "/home/tester/.config/SorvanelBrannock/settings.conf");
  }
}

}  // namespace
