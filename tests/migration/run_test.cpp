// Whole migration runs on real earlier-launcher trees under temporary ProgramData and
// PROGRAMFILES, with the in-memory registry and real child processes.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/commands.hpp"
#include "migration/commands.hpp"
#include "migration/progress.hpp"
#include "migration/run.hpp"
#include "paths/paths.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/registry.hpp"
#include "support.hpp"
#include "support/folder_link.hpp"

namespace mig = vellora_launcher::migration;
namespace plat = vellora_launcher::platform;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using R = plat::InMemoryUninstallRegistry;
using vltest::read_file;
using vltest::write_file;

namespace {
json rec(std::uint64_t step, std::uint64_t total, const std::string& message) {
  return json{{"step", step}, {"totalSteps", total}, {"message", message}};
}

constexpr const char* kBrackwoldConfig = R"({
  "apps": [{"name": "Kestril", "path": "C:\\ProgramData\\Brackwold\\BrackwoldKestril\\1.2.0\\BrackwoldKestril.exe", "version": "1.2.0"}],
  "data_path": "C:\\ProgramData\\Brackwold\\domains",
  "environment": "test",
  "credentials": {"access_token": "SECRET-ACCESS-7f3a", "id_token": "SECRET-ID-91bc", "expiry_time": 1767225600},
  "authtimeout": 1769817600000
})";

class mig_run : public ::testing::Test {
 protected:
  void SetUp() override {
    mig::detail::reset_migration_started();
    mig::detail::reset_last_progress();
    plat::set_uninstall_registry(registry);
    plat::set_process_table(processes);
  }
  void TearDown() override {
    plat::set_uninstall_registry(nullptr);
    plat::set_process_table(nullptr);
    mig::detail::reset_migration_started();
    mig::detail::reset_last_progress();
  }

  fs::path brackwold() const { return tmp / "ProgramData/Brackwold"; }
  fs::path root() const { return tmp / "ProgramData/Vellora"; }
  void register_brackwold(const std::string& quiet_command) {
    registry->set_value(plat::RegistryRoot::LocalMachine, "{5E1A7C44-B0D1-4E0A-9A51-7A1D2C3B4A50}", "DisplayName",
                        R::text("Brackwold"));
    registry->set_value(plat::RegistryRoot::LocalMachine, "{5E1A7C44-B0D1-4E0A-9A51-7A1D2C3B4A50}",
                        "QuietUninstallString", R::text(quiet_command));
  }
  std::vector<json> progress() const { return sink.payloads("migration-progress"); }
  // An uninstall command that removes `folder`, as Brackwold's uninstaller removes its own.
  static std::string remove_folder_command(const fs::path& folder) {
#ifdef _WIN32
    return "rmdir /s /q \"" + vltest::native(folder) + "\"";
#else
    return "rm -rf '" + folder.string() + "'";
#endif
  }
  // An uninstall command that succeeds and does nothing.
  static std::string succeeding_command() {
#ifdef _WIN32
    return "exit /b 0";
#else
    return "true";
#endif
  }

  vltest::TempDir tmp;
  vltest::EnvVar program_data{"ProgramData", (tmp / "ProgramData").string()};
  vltest::EnvVar program_files{"PROGRAMFILES", (tmp / "Program Files").string()};
  std::shared_ptr<R> registry = std::make_shared<R>();
  std::shared_ptr<vltest::OwnProcessesTable> processes = std::make_shared<vltest::OwnProcessesTable>();
  vltest::RecordingSink sink;
};
}  // namespace

TEST_F(mig_run, AWholeRunCarriesEverythingOverAndRemovesBrackwold) {
  const std::string binary("\x00\x10\xffPNG\r\n", 7);
  write_file(brackwold() / "domains/cache/d1/p1/tiles.bin", binary);
  write_file(brackwold() / "domains/cache/d1/p1/nested/deeper/state.json", "{\"zoom\":3}");
  write_file(brackwold() / "domains/cache/d2/p9/notes.txt", "d2");
  write_file(brackwold() / "BrackwoldKestril/1.2.0/BrackwoldKestril.exe", "kestril 1.2.0");
  write_file(brackwold() / "BrackwoldKestril/1.10.0/BrackwoldKestril.exe", "kestril 1.10.0");
  fs::permissions(brackwold() / "BrackwoldKestril/1.10.0/BrackwoldKestril.exe", fs::perms::owner_read);
  write_file(brackwold() / "BrackwoldLumivar/2.0.1/BrackwoldLumivar.exe", "lumivar");
  write_file(brackwold() / "config.json", kBrackwoldConfig);
  write_file(tmp / "Program Files/Brackwold/unins000.exe", "uninstaller");
  // The uninstaller removes its installation folder, as the real one does.
  register_brackwold(remove_folder_command(tmp / "Program Files/Brackwold"));
  // A running Brackwold application, started from elsewhere so its file is not part of the move,
  // where the system's process list can name it.
  const bool listed = vltest::system_lists_processes();
  std::optional<vltest::ChildProcess> running;
  if (listed) {
    fs::create_directories(tmp / "running");
    running.emplace(tmp / "running", "BrackwoldKestril.exe");
    processes->allow(static_cast<std::uint32_t>(running->pid()));
  } else {
    std::printf("[ SKIPPED  ] ending a running Brackwold: this system's tasklist lists no processes (Wine's prints nothing)\n");
  }

  vltest::LogCapture log;
  auto r = mig::run_migration(sink);
  ASSERT_TRUE(r.ok()) << r.error();

  std::vector<json> expected = {
      rec(0, 1, "Starting migration..."),
      rec(0, 1, "Closing Brackwold processes..."),
      rec(0, 1, "Migrating Brackwold domains..."),
      rec(0, 1, "Migrating domains..."),
      rec(0, 3, "Migrating domains..."),
      rec(1, 3, "Migrating domains..."),
      rec(2, 3, "Migrating domains..."),
      rec(3, 3, "Migrating domains..."),
      rec(3, 3, "Migration of domains completed"),
      rec(3, 3, "Migrating Brackwold apps..."),
      rec(3, 3, "Migrating Kestril"),
      rec(0, 2, "Migrating Kestril"),
      rec(1, 2, "Migrating Kestril"),
      rec(2, 2, "Migrating Kestril"),
      rec(2, 2, "Kestril migrated successfully"),
      rec(2, 2, "Migrating Lumivar"),
      rec(0, 1, "Migrating Lumivar"),
      rec(1, 1, "Migrating Lumivar"),
      rec(1, 1, "Lumivar migrated successfully"),
      rec(0, 1, "Migrating config file..."),
      rec(0, 1, "Uninstalling Brackwold Launcher..."),
      rec(0, 1, "Cleanup..."),
      rec(0, 1, "Removing Brackwold data..."),
      rec(0, 1, "Finalizing migration..."),
      json("Migration complete!"),
  };
  EXPECT_EQ(progress(), expected);
  ASSERT_FALSE(sink.events().empty());
  EXPECT_EQ(sink.events().back().event, "migration-finished");
  EXPECT_EQ(sink.events().back().payload, json(nullptr));
  EXPECT_EQ(sink.payloads("migration-finished").size(), 1u);

  // The domain cache lands where the module cache commands look for it.
  EXPECT_EQ(read_file(root() / "domains/Cache/d1/p1/tiles.bin"), binary);
  EXPECT_EQ(read_file(root() / "domains/Cache/d1/p1/nested/deeper/state.json"), "{\"zoom\":3}");
  EXPECT_EQ(read_file(root() / "domains/Cache/d2/p9/notes.txt"), "d2");
  auto cache = vellora_launcher::cmd::exists_project_cache("d1", "p1");
  EXPECT_TRUE(cache.ok()) << cache.error();
  EXPECT_EQ(read_file(root() / "Kestril/1.2.0/BrackwoldKestril.exe"), "kestril 1.2.0");
  EXPECT_EQ(read_file(root() / "Kestril/1.10.0/BrackwoldKestril.exe"), "kestril 1.10.0");
  EXPECT_EQ(read_file(root() / "Lumivar/2.0.1/BrackwoldLumivar.exe"), "lumivar");

  // config.json: what the user had, with the apps found on disk and the new cache folder.
  json config = json::parse(read_file(root() / "config.json"));
  EXPECT_EQ(config["environment"], "test");
  EXPECT_EQ(config["credentials"],
            (json{{"access_token", "SECRET-ACCESS-7f3a"}, {"id_token", "SECRET-ID-91bc"}, {"expiry_time", 1767225600}}));
  EXPECT_EQ(config["authtimeout"], 1769817600000);
  EXPECT_EQ(config["data_path"], vltest::native(root() / "domains"));
  // The scan lists the applications in the order the folder listing gives them.
  std::map<std::string, json> apps;
  for (const auto& a : config["apps"]) apps[a["name"]] = a;
  ASSERT_EQ(config["apps"].size(), 2u);
  EXPECT_EQ(apps["Kestril"]["version"], "1.10.0");
  EXPECT_EQ(apps["Kestril"]["path"], vltest::native(root() / "Kestril/1.10.0/BrackwoldKestril.exe"));
  EXPECT_EQ(apps["Lumivar"]["version"], "2.0.1");

  EXPECT_FALSE(fs::exists(brackwold()));
  EXPECT_FALSE(fs::exists(tmp / "Program Files/Brackwold"));
  EXPECT_TRUE(mig::migration_marker_exists());
  EXPECT_EQ(read_file(mig::migration_marker_path()), "");
  if (running) {
    EXPECT_TRUE(running->wait_killed());
  }

  EXPECT_TRUE(log.has("INFO [COMMAND] migrate_brackwold_vellora() received. Starting process..."));
  EXPECT_TRUE(log.has("WARN [migrate_launcher_apps] Skipping " + vltest::native(brackwold() / "BrackwoldBrontesk") +
                      " - App does not exist"));
  EXPECT_TRUE(log.has("INFO Brackwold app uninstalled successfully."));
  EXPECT_TRUE(log.has("INFO [Migration] Removing leftover Brackwold data at " + vltest::native(brackwold())));
  EXPECT_TRUE(log.has("INFO Migration process complete."));
  EXPECT_EQ(log.count_containing("SECRET"), 0u);
  EXPECT_EQ(log.count_containing("ERROR"), 0u);

  // The page's call of the same run comes second: it is ignored and replies null at once.
  sink.clear();
  vltest::LogCapture again;
  auto reply = mig::migrate_brackwold_vellora(sink);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value(), json(nullptr));
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(again.lines(),
            std::vector<std::string>{"INFO [COMMAND] migrate_brackwold_vellora() ignored: Already executed this run."});
}

// Three applications, and in the way of the second file of Kestril's or of Lumivar's folder:
// a file that the mover gives up on does not fail the phase, so the applications after it are
// still moved; a move that fails outright (a folder that cannot be created) fails the phase and
// the applications after it stay. Either way what stayed behind keeps Brackwold's data folder.
TEST_F(mig_run, AGivenUpFileLetsThePhaseGoOnAndAFailedMoveEndsIt) {
  struct Case {
    const char* what;
    std::function<void()> obstacle;
    std::function<std::string()> failure;  // the text of the failure the move meets
    bool phase_fails;
  };
  // What the system says to a copy onto a folder, and to a folder made below a file.
  const std::vector<Case> cases = {
      {"a file given up",
       [&] { fs::create_directories(root() / "Kestril/1.0.0/tools/helper/inside"); },
       [&] {
         std::error_code ec;
         plat::copy_file_over(brackwold() / "BrackwoldKestril/1.0.0/tools/helper",
                              root() / "Kestril/1.0.0/tools/helper", ec);
         return ec ? plat::os_error_from(ec).text : std::string("(the copy went through)");
       },
       false},
      {"a move that fails",
       [&] { write_file(root() / "Lumivar", "a file where the folder belongs"); },
       [&] {
         std::error_code ec;
         fs::create_directories(root() / "Lumivar/1.0.0", ec);
         return ec ? plat::os_error_from(ec).text : std::string("(the folder was made)");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "ProgramData");
    mig::detail::reset_migration_started();
    mig::detail::reset_last_progress();
    sink.clear();
    write_file(brackwold() / "BrackwoldKestril/1.0.0/BrackwoldKestril.exe", "kestril");
    write_file(brackwold() / "BrackwoldKestril/1.0.0/tools/helper", "a newer helper");
    write_file(brackwold() / "BrackwoldLumivar/1.0.0/BrackwoldLumivar.exe", "lumivar");
    write_file(brackwold() / "BrackwoldBrontesk/1.0.0/BrackwoldBrontesk.exe", "brontesk");
    write_file(brackwold() / "config.json", kBrackwoldConfig);
    c.obstacle();
    const std::string failure = c.failure();

    vltest::LogCapture log;
    ASSERT_TRUE(mig::run_migration(sink).ok());

    std::vector<json> apps_reports = {
        rec(0, 1, "Migrating Brackwold apps..."),
        rec(0, 1, "Migrating Kestril"),
        rec(0, 2, "Migrating Kestril"),
        rec(1, 2, "Migrating Kestril"),
        rec(2, 2, "Migrating Kestril"),
        rec(2, 2, "Kestril migrated successfully"),
        rec(2, 2, "Migrating Lumivar"),
        rec(0, 1, "Migrating Lumivar"),
        rec(1, 1, "Migrating Lumivar"),
    };
    const std::string lumivar_failed = "Failed to migrate Lumivar: " + failure;
    if (c.phase_fails) {
      apps_reports.push_back(rec(1, 1, lumivar_failed));
      apps_reports.push_back(json("[Migration] Aborting app migration: " + lumivar_failed));
    } else {
      for (const json& r : {rec(1, 1, "Lumivar migrated successfully"), rec(1, 1, "Migrating Brontesk"),
                            rec(0, 1, "Migrating Brontesk"), rec(1, 1, "Migrating Brontesk"),
                            rec(1, 1, "Brontesk migrated successfully")})
        apps_reports.push_back(r);
    }
    auto sent = progress();
    auto from = std::find(sent.begin(), sent.end(), rec(0, 1, "Migrating Brackwold apps..."));
    auto to = std::find(sent.begin(), sent.end(), rec(0, 1, "Migrating config file..."));
    ASSERT_TRUE(from != sent.end() && to != sent.end());
    EXPECT_EQ(std::vector<json>(from, to), apps_reports);
    EXPECT_EQ(log.count_containing("Aborting app migration"), c.phase_fails ? 1u : 0u);

    EXPECT_EQ(read_file(root() / "Kestril/1.0.0/BrackwoldKestril.exe"), "kestril");
    if (c.phase_fails) {
      EXPECT_TRUE(log.has("ERROR " + lumivar_failed));
      // Kestril's folder went whole; Lumivar's and Brontesk's stay where they were.
      EXPECT_FALSE(fs::exists(brackwold() / "BrackwoldKestril"));
      EXPECT_EQ(read_file(brackwold() / "BrackwoldLumivar/1.0.0/BrackwoldLumivar.exe"), "lumivar");
      EXPECT_EQ(read_file(brackwold() / "BrackwoldBrontesk/1.0.0/BrackwoldBrontesk.exe"), "brontesk");
      EXPECT_FALSE(fs::exists(root() / "Brontesk"));
    } else {
      fs::path kept = brackwold() / "BrackwoldKestril";
      EXPECT_TRUE(log.has("WARN Keeping source directory " + vltest::quoted(kept.make_preferred()) +
                          ": 1 of 2 files could not be moved; the last error: " + failure))
          << "the copy's refusal: " << failure;
      // The file given up stays in Kestril's kept folder; the applications after it moved.
      EXPECT_EQ(read_file(brackwold() / "BrackwoldKestril/1.0.0/tools/helper"), "a newer helper");
      EXPECT_EQ(read_file(root() / "Lumivar/1.0.0/BrackwoldLumivar.exe"), "lumivar");
      EXPECT_EQ(read_file(root() / "Brontesk/1.0.0/BrackwoldBrontesk.exe"), "brontesk");
      EXPECT_FALSE(fs::exists(brackwold() / "BrackwoldLumivar"));
      EXPECT_FALSE(fs::exists(brackwold() / "BrackwoldBrontesk"));
      json config = json::parse(read_file(root() / "config.json"));
      EXPECT_EQ(config["apps"].size(), 3u) << config.dump();
    }
    // Nothing that stayed behind is deleted, and the run still ends normally.
    EXPECT_TRUE(log.has("WARN [Migration] Keeping Brackwold data at " + vltest::native(brackwold()) +
                        ": not everything in it was carried over"));
    EXPECT_TRUE(fs::exists(brackwold() / "config.json"));
    EXPECT_TRUE(fs::exists(root() / "config.json"));
    EXPECT_TRUE(mig::migration_marker_exists());
    EXPECT_EQ(progress().back(), json("Migration complete!"));
    EXPECT_EQ(sink.payloads("migration-finished").size(), 1u);
  }
}

TEST_F(mig_run, ASparseBrackwoldReportsWhatIsMissingAndARelativeFolderIsNeverRemoved) {
  write_file(brackwold() / "BrackwoldLumivar/3.1.4/BrackwoldLumivar.exe", "lumivar");
#ifdef _WIN32
  // PROGRAMFILES set to a relative folder (Windows has no empty variables): the installation
  // folder is the relative path ".\Brackwold".
  vltest::EnvVar relative("PROGRAMFILES", std::string("."));
#else
  // PROGRAMFILES set but empty: the installation folder is the relative path "Brackwold".
  vltest::EnvVar empty("PROGRAMFILES", std::string());
#endif
  fs::path cwd = fs::current_path();
  fs::create_directories(tmp / "work/Brackwold");
  write_file(tmp / "work/Brackwold/unrelated.txt", "not Brackwold's");
  fs::current_path(tmp / "work");
  register_brackwold(succeeding_command());  // "succeeds" and leaves everything in place

  vltest::LogCapture log;
  auto r = mig::run_migration(sink);
  fs::current_path(cwd);
  ASSERT_TRUE(r.ok());

  const std::string no_cache =
      "Migration: Brackwold 'domains' folder does not exist: " + vltest::native(brackwold() / "domains/cache");
  const std::string no_config =
      "Migration: Brackwold config.json could not be found: " + vltest::native(brackwold() / "config.json");
  auto sent = progress();
  EXPECT_NE(std::find(sent.begin(), sent.end(), rec(0, 1, no_cache)), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), rec(0, 1, no_config)), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), json("[Migration] Aborting config file migration: " + no_config)),
            sent.end());
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const json& j) { return j.is_string(); }), 2);
  EXPECT_TRUE(log.has("INFO " + no_cache));
  EXPECT_TRUE(log.has("ERROR " + no_config));
  EXPECT_TRUE(log.has("WARN [migrate_launcher_apps] Skipping " + vltest::native(brackwold() / "BrackwoldKestril") +
                      " - App does not exist"));
  EXPECT_TRUE(log.has("WARN Brackwold app still appears to be installed after uninstallation attempt."));

  EXPECT_EQ(read_file(tmp / "work/Brackwold/unrelated.txt"), "not Brackwold's");
  EXPECT_EQ(read_file(root() / "Lumivar/3.1.4/BrackwoldLumivar.exe"), "lumivar");
  EXPECT_FALSE(fs::exists(root() / "config.json"));
  EXPECT_TRUE(fs::exists(brackwold()));  // the configuration was not carried over
  EXPECT_TRUE(mig::migration_marker_exists());
}

TEST_F(mig_run, WithoutBrackwoldOnlyMigrationFinishedIsSent) {
  auto r = mig::run_migration(sink);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].event, "migration-finished");
  EXPECT_FALSE(mig::migration_marker_exists());
  sink.clear();
  ASSERT_TRUE(mig::migration_status(sink).ok());
  EXPECT_EQ(progress(), std::vector<json>{json(nullptr)});
}

TEST_F(mig_run, WithoutTheMigrationWindowTheRunEndsWithItsErrorAndStaysStarted) {
  fs::create_directories(brackwold());
  vltest::RecordingSink no_window({"main_window"});
  auto r = mig::migrate_brackwold_vellora(no_window);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Migration window not found");
  EXPECT_TRUE(no_window.events().empty());
  ASSERT_TRUE(mig::run_migration(sink).ok());
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(fs::exists(brackwold()));
}

TEST_F(mig_run, TheFirstOfTwoConcurrentStartsDoesTheWork) {
  fs::create_directories(brackwold());
  std::vector<vellora::Result<void>> results(2, vellora::Ok());
  std::thread a([&] { results[0] = mig::run_migration(sink); });
  std::thread b([&] { results[1] = mig::run_migration(sink); });
  a.join();
  b.join();
  EXPECT_TRUE(results[0].ok() && results[1].ok());
  EXPECT_EQ(sink.payloads("migration-finished").size(), 1u);
  EXPECT_EQ(progress().back(), json("Migration complete!"));
}

// The run's error texts for an earlier configuration it cannot read, a new one it cannot write
// and a domains folder it cannot create, each brought about on the disk, and the note of a
// Brackwold without an uninstall entry. Each case starts from an empty ProgramData.
TEST_F(mig_run, FailuresOfTheDiskEndTheirPhaseWithTheirTexts) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string line;  // how the log line starts, level first
  };
  const std::vector<Case> cases = {
      {"an earlier configuration that does not parse", [&] { write_file(brackwold() / "config.json", "{"); },
       "ERROR Migration: Failed to read Brackwold config file: Could not read the JSON file: EOF while parsing an "
       "object at line 1 column 1"},
      {"a new configuration that cannot be written",
       [&] {
         write_file(brackwold() / "config.json", kBrackwoldConfig);
         fs::create_directories(root() / "config.json" / "in-the-way");
       },
#ifdef _WIN32
       "ERROR Migration: Failed to write Vellora config file: Could not write the file: " +
           plat::os_error_from_native(5).text},
#else
       "ERROR Migration: Failed to write Vellora config file: Could not write the file: Is a directory (os error 21)"},
#endif
      {"a domains folder that cannot be created",
       [&] {
         write_file(brackwold() / "domains/cache/d1/p1/tiles.bin", "tiles");
         write_file(root() / "domains", "a file where the folder belongs");
       },
       "ERROR [Migration] Aborting domain migration: Failed to create Vellora domains directory: "},
      {"no uninstall entry", [&] { fs::create_directories(brackwold()); }, "INFO Brackwold app cannot be uninstalled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "ProgramData");
    mig::detail::reset_migration_started();
    mig::detail::reset_last_progress();
    sink.clear();
    c.prepare();
    vltest::LogCapture log;
    ASSERT_TRUE(mig::run_migration(sink).ok());
    const auto& lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(progress().back(), json("Migration complete!")) << "the run still ends";
  }
}

// Links to a folder outside, in each Brackwold folder the run moves or removes: the cache move
// does not enter the link, and the removals take the link, never what it points at. Under Wine
// the links are Linux symbolic links, which Wine reports as reparse points but cannot remove:
// there the folders holding them may stay.
TEST_F(mig_run, LinksInBrackwoldsFoldersAreNeitherFollowedNorTheirTargetsRemoved) {
  write_file(brackwold() / "domains/cache/d1/p1/tiles.bin", "tiles");
  write_file(brackwold() / "BrackwoldKestril/1.2.0/BrackwoldKestril.exe", "kestril");
  write_file(brackwold() / "config.json", kBrackwoldConfig);
  write_file(tmp / "Program Files/Brackwold/unins000.exe", "uninstaller");
  register_brackwold(succeeding_command());  // the folder stays for the launcher to remove
  const fs::path outside = tmp / "outside";
  write_file(outside / "keep.txt", "not ours");
  for (const fs::path& link : {brackwold() / "domains/cache/d1/linked", brackwold() / "linked",
                               tmp / "Program Files/Brackwold/linked"}) {
    const std::string why = vl_test::make_folder_link(link, outside);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  (void)mig::run_migration(sink);
  EXPECT_EQ(read_file(outside / "keep.txt"), "not ours");
  EXPECT_FALSE(fs::exists(root() / "domains/Cache/d1/linked/keep.txt")) << "the move went through the link";
  EXPECT_EQ(read_file(root() / "domains/Cache/d1/p1/tiles.bin"), "tiles");
  if (!vl_test::system_removes_folder_links()) return;
  EXPECT_FALSE(fs::exists(brackwold()));
  EXPECT_FALSE(fs::exists(tmp / "Program Files/Brackwold"));
}
