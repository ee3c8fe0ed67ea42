// Whether Brackwold is still on the machine, where its folders are and the migration marker, with
// real folders under temporary ProgramData and PROGRAMFILES and the in-memory registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "migration/commands.hpp"
#include "migration/locations.hpp"
#include "platform/registry.hpp"
#include "support.hpp"
#include "support/folder_link.hpp"

namespace mig = vellora_launcher::migration;
namespace plat = vellora_launcher::platform;
namespace fs = std::filesystem;
using R = plat::InMemoryUninstallRegistry;

namespace {
// Checks that what the migration code says about an earlier Brackwold follows from the
// environment, the uninstall registry and the disk. The fixture points both variables into one
// temporary folder and puts an empty registry in the process-wide slot, so a test arranges state
// simply by writing entries or folders. One test covers how paths are built, one runs a table of
// installations, and one follows the marker through absent, folder and file.
class mig_detection : public ::testing::Test {
 protected:
  void SetUp() override { plat::set_uninstall_registry(registry); }
  // The slot outlives the fixture object, so this test's registry is taken out before the next
  // test starts.
  void TearDown() override { plat::set_uninstall_registry(nullptr); }

  // Must stay above the two variables: members are initialised in declaration order, and their
  // values are built from this path.
  vltest::TempDir tmp;
  vltest::EnvVar program_data{"ProgramData", (tmp / "ProgramData").string()};
  vltest::EnvVar program_files{"PROGRAMFILES", (tmp / "Program Files").string()};
  std::shared_ptr<R> registry = std::make_shared<R>();
};
}  // namespace

TEST_F(mig_detection, FoldersAreBuiltFromTheEnvironment) {
  EXPECT_EQ(mig::brackwold_data_dir(), tmp / "ProgramData/Brackwold");
  EXPECT_EQ(mig::brackwold_program_dir(), tmp / "Program Files/Brackwold");
  EXPECT_EQ(mig::migration_marker_path(), tmp / "ProgramData/Vellora/.brackwold_migration_complete");
#ifdef _WIN32
  const fs::path fallback = "C:\\Program Files\\Brackwold";
#else
  const fs::path fallback = "/opt/Brackwold";
#endif
  {
    vltest::EnvVar unset("PROGRAMFILES", std::nullopt);
    EXPECT_EQ(mig::brackwold_program_dir(), fallback);
  }
  {
#ifdef _WIN32
    // Windows keeps variables in UTF-16: text that is not valid is a lone surrogate there.
    vltest::EnvVar not_text("PROGRAMFILES", std::nullopt);
    // Set directly, because a lone surrogate has no valid narrow text to pass through the helper.
    // The helper is declared first, so its destructor runs after this change.
    ASSERT_EQ(::_wputenv_s(L"PROGRAMFILES", L"C:\\\xd800"), 0);
#else
    // The bytes FF and FE never occur in UTF-8, so the value is set but unreadable as text, and
    // the fallback is expected instead of a folder under /tmp.
    vltest::EnvVar not_text("PROGRAMFILES", std::string("/tmp/\xff\xfe"));
#endif
    EXPECT_EQ(mig::brackwold_program_dir(), fallback);
  }
  {
    // Windows has no empty variables (setting one removes it); on Linux an empty one is a
    // relative path.
    vltest::EnvVar empty("PROGRAMFILES", std::string());
#ifdef _WIN32
    EXPECT_EQ(mig::brackwold_program_dir(), fallback);
#else
    // An empty value counts as set here: joining an empty path with "Brackwold" adds no separator
    // and gives just "Brackwold".
    EXPECT_EQ(mig::brackwold_program_dir(), fs::path("Brackwold"));
#endif
  }
}

TEST_F(mig_detection, InstalledWhenAnEntryOrAFolderOfBrackwoldIsPresent) {
  std::string cannot_arrange;  // why the case just arranged cannot be (nothing: it can)
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool installed;
    // Rows that leave this out expect false, so a folder alone makes Brackwold installed but not
    // uninstallable.
    bool entry = false;  // what can_uninstall_brackwold replies
  } cases[] = {
      {"nothing at all", [] {}, false},
      {"an uninstall entry, no folders",
       [&] { registry->set_value(plat::RegistryRoot::CurrentUser, "{B}", "DisplayName", R::text("Brackwold")); }, true, true},
      {"an entry stored as an expandable string",
       [&] {
         registry->set_value(plat::RegistryRoot::LocalMachine, "{B}", "DisplayName", R::expandable("Brackwold"));
       },
       true, true},
      {"entries that only look like Brackwold",
       [&] {
         // The name must match exactly: other case, a longer name, a leading space and a value
         // that is no string are each turned down.
         registry->set_value(plat::RegistryRoot::LocalMachine, "{1}", "DisplayName", R::text("brackwold"));
         registry->set_value(plat::RegistryRoot::LocalMachine, "{2}", "DisplayName", R::text("Brackwold Launcher"));
         registry->set_value(plat::RegistryRoot::LocalMachine, "{3}", "DisplayName", R::text(" Brackwold"));
         registry->set_value(plat::RegistryRoot::LocalMachine, "{4}", "DisplayName", R::dword());
       },
       false},
      {"an entry under a root that cannot be read",
       [&] {
         // The entry itself would match, so the false result comes from the unreadable root alone.
         registry->set_value(plat::RegistryRoot::LocalMachine, "{B}", "DisplayName", R::text("Brackwold"));
         registry->set_root_unreadable(plat::RegistryRoot::LocalMachine, true);
       },
       false},
      {"only the data folder", [&] { fs::create_directories(tmp / "ProgramData/Brackwold"); }, true},
      {"only the installation folder", [&] { fs::create_directories(tmp / "Program Files/Brackwold"); }, true},
      {"files named Brackwold in both places",
       [&] {
         // The names exist but are not folders, so mere existence must not count.
         vltest::write_file(tmp / "ProgramData/Brackwold", "");
         vltest::write_file(tmp / "Program Files/Brackwold", "");
       },
       false},
      {"a link to the data folder",
       [&] {
         fs::create_directories(tmp / "elsewhere");
         // The row starts with ProgramData deleted, and a link cannot be made without its parent
         // folder.
         fs::create_directories(tmp / "ProgramData");
#ifdef _WIN32
         // A junction: this toolchain's std::filesystem makes no links on Windows.
         cannot_arrange = vl_test::make_junction(tmp / "ProgramData/Brackwold", tmp / "elsewhere");
#else
         std::error_code ec;
         fs::create_directory_symlink(tmp / "elsewhere", tmp / "ProgramData/Brackwold", ec);
         if (ec) cannot_arrange = "this system makes no folder link: " + ec.message();
#endif
       },
       true},
  };
  for (const auto& c : cases) {
    fs::remove_all(tmp / "ProgramData");
    fs::remove_all(tmp / "Program Files");
    // A new registry drops the entries and the unreadable root of the row before. It has to be
    // installed again, since the slot still holds the old object.
    registry = std::make_shared<R>();
    plat::set_uninstall_registry(registry);
    c.arrange();
    if (!cannot_arrange.empty()) {
      // Wine makes no folder links at all.
      std::printf("[ SKIPPED  ] %s: %s\n", c.what, cannot_arrange.c_str());
      // Without this, one skipped row would make every later row skip too.
      cannot_arrange.clear();
      continue;
    }
    EXPECT_EQ(mig::is_brackwold_installed(), c.installed) << c.what;
    // Compared as JSON, so the reply must be a real boolean; a number 0 would not equal false.
    EXPECT_EQ(mig::can_uninstall_brackwold().value(), nlohmann::ordered_json(c.entry)) << c.what;
  }
}

TEST_F(mig_detection, OnlyARegularFileCountsAsTheMarker) {
  fs::path marker = mig::migration_marker_path();
  EXPECT_EQ(mig::has_migrated_brackwold().value(), nlohmann::ordered_json(false));
  // Puts a folder under the marker's own name, which also creates the parent that the later file
  // needs.
  fs::create_directories(marker);
  EXPECT_EQ(mig::has_migrated_brackwold().value(), nlohmann::ordered_json(false));
  // Removes just the empty folder, freeing the name for the file.
  fs::remove(marker);
  // Empty on purpose: the marker counts by being there, not by its contents.
  vltest::write_file(marker, "");
  EXPECT_EQ(mig::has_migrated_brackwold().value(), nlohmann::ordered_json(true));
  EXPECT_TRUE(mig::migration_marker_exists());
}
