// Which pages the command channel counts as the shell's own (local) for the capability check.
#include <gtest/gtest.h>

#include "shell/gtk/command_channel.hpp"

using vellora_launcher::shell::is_local_page;

// Runs is_local_page over pairs of base and page address, each with the verdict it has to give.
// Scheme and whole host have to agree with the base, while path and query do not matter; an empty
// base or page address gives false.
TEST(host_Channel, OnlyPagesOfTheShellsOwnSchemeAndHostAreLocal) {
  struct Case {
    const char* base;
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"vellora://localhost/", "vellora://localhost/index.html", true},
      {"vellora://localhost/", "vellora://localhost/", true},
      {"vellora://localhost/", "vellora://localhost", true},
      {"vellora://localhost/", "vellora://localhost?x=1", true},
      {"vellora://localhost/", "vellora://localhost.evil.example/index.html", false},
      {"vellora://localhost/", "vellora://localhostx/", false},
      {"vellora://localhost/", "https://localhost/index.html", false},
      {"vellora://localhost/", "https://remote.example/page.html", false},
      {"vellora://localhost/", "about:blank", false},
      {"vellora://localhost/", "", false},
      {"", "vellora://localhost/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_page(c.base, c.uri), c.local) << c.base << " " << c.uri;
}
