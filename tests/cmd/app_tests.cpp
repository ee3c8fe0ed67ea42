// uninstall_app, launch_program, open_in_explorer, the data-folder guard and the module caches.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <thread>

#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/data_dirs.hpp"
#include "cmd/install.hpp"
#include "platform/folders.hpp"
#include "support/another_account.hpp"
#include "support/folder_link.hpp"
#include "support/folder_swap.hpp"
#include "support/read_only.hpp"
#include "support/zip_writer.hpp"
#include "test_support.hpp"

using namespace vellora_launcher::cmd;
using namespace vl_test;

namespace {

// A shell script (on Windows: a file that is there, which is all the refusals below look at).
void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Waits for a file that a started program writes; the program is never waited for itself.
bool wait_for(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

TEST(CmdGuard, AnswersOnlyForExistingFoldersUnderTheDataRoot) {
  TempProgramData pd;
  fs::create_directories(pd.root() / "Kestril");
  fs::create_directories(pd.dir() / "Vellora2");
  fs::create_directories(pd.dir() / "Windows");
  write_file(pd.root() / "file", "x");
  const std::vector<std::pair<fs::path, bool>> cases = {
      {pd.root(), true},
      {pd.root() / "Kestril", true},
      {pd.root() / "Kestril/", true},
      {pd.root() / "Kestril" / ".." / ".." / "Windows", false},
      {pd.dir() / "Vellora2", false},
      {pd.root() / "file", false},
      {pd.root() / "missing", false},
      {fs::path("Vellora/Kestril"), false},
  };
  for (auto& [p, expected] : cases) EXPECT_EQ(is_data_directory_valid(p), expected) << p;
}

TEST(CmdUninstall, RemovesTheFolderAndTheFirstEntry) {
  TempProgramData pd;
  const fs::path exe = pd.root() / "Kestril" / "1.0.0" / "Kestril.exe";
  const fs::path lum = pd.root() / "Lumivar" / "1.0.0" / "Lumivar.exe";
  write_file(exe, "k");
  write_file(lum, "l");
  Configuration c = default_configuration();
  c.apps = {{"Lumivar", lum.string(), "1.0.0"}, {"Kestril", exe.string(), "1.0.0"}};
  ASSERT_TRUE(write_config_to_file(c, pd.root()).ok());
  auto r = uninstall_app("Kestril");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril"));
  EXPECT_EQ(parse_configuration(read_file(pd.config()))->apps, (std::vector<App>{{"Lumivar", lum.string(), "1.0.0"}}));
}

TEST(CmdUninstall, RefusesWhatIsNotAnApplicationFolder) {
  TempProgramData pd;
  ASSERT_TRUE(write_default_config().ok());
  fs::create_directories(pd.root() / "logs");
  fs::create_directories(pd.root() / "domains");
  const std::string before = read_file(pd.config());
  LogCapture logs;
  for (const char* name : {"Kestril", "logs", "domains", "..", "", "Kestril/../logs"}) {
    auto r = uninstall_app(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Directory not found") << name;
  }
  EXPECT_TRUE(logs.has(LogLevel::Error, "Directory not found"));
  EXPECT_TRUE(fs::is_directory(pd.root() / "logs"));
  EXPECT_TRUE(fs::is_directory(pd.root() / "domains"));
  EXPECT_EQ(read_file(pd.config()), before);
}

// On Windows the start of programs, their command lines included, is checked by
// spawn_win32_test.cpp against the system's own argument splitting.
#ifndef _WIN32
TEST(CmdLaunch, StartsADetachedProgramWithItsArgumentsUnchanged) {
  TempProgramData pd;
  const fs::path out = pd.dir() / "launched.txt";
  ::setenv("VL_LAUNCH_OUT", out.c_str(), 1);
  const fs::path exe = pd.root() / "Kestril" / "1.0.0" / "Kestril.exe";
  write_script(exe,
               "IN=$(readlink /proc/$$/fd/0); OUT=$(readlink /proc/$$/fd/1); SID=$(cut -d' ' -f6 /proc/$$/stat)\n"
               "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
               "  echo \"$IN\"; echo \"$OUT\"; echo \"$SID\"\n"
               "} > \"$VL_LAUNCH_OUT.tmp\"; mv \"$VL_LAUNCH_OUT.tmp\" \"$VL_LAUNCH_OUT\"\n");
  LogCapture logs;
  auto r = launch_program(exe.string(), {"--access-token", "secret token", "--id-token", "id\"x", "start"});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(wait_for(out));
  const std::string text = read_file(out);
  EXPECT_EQ(text.substr(0, text.find("/dev/null")),
            "[--access-token]\n[secret token]\n[--id-token]\n[id\"x]\n[start]\n");
  EXPECT_NE(text.find("/dev/null\n/dev/null\n"), std::string::npos);
  const std::string sid = text.substr(text.rfind("/dev/null\n") + 10);
  EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0)));  // its own session
  EXPECT_TRUE(logs.has(LogLevel::Debug, "path: \"" + exe.string() +
                                            "\"\nargs:[\"--access-token\", \"<..removed...>\", \"--id-token\", "
                                            "\"<..removed...>\", \"start\"]"));
  EXPECT_FALSE(logs.any_contains("secret token"));
  ::unsetenv("VL_LAUNCH_OUT");
}
#endif

TEST(CmdLaunch, RefusesPathsOutsideTheDataRootOrMissing) {
  TempProgramData pd;
  write_script(pd.dir() / "outside.exe", "exit 0\n");
  write_script(pd.root() / "Kestril" / "1.0.0" / "Kestril.exe", "exit 0\n");
  const std::vector<std::string> cases = {
      (pd.root() / "Kestril" / "1.0.0" / "Missing.exe").string(),
      "Vellora/Kestril/1.0.0/Kestril.exe",
      (pd.dir() / "outside.exe").string(),
      (pd.root() / "Kestril" / ".." / ".." / "outside.exe").string(),
      (pd.root() / "Kestril").string(),
  };
  LogCapture logs;
  for (const auto& p : cases) {
    auto r = launch_program(p, {});
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "There is no Vellora executable in the provided path") << p;
  }
  EXPECT_FALSE(logs.any_contains("path: "));
  // A file that exists but cannot be executed is a start failure.
  write_file(pd.root() / "Lumivar" / "1.0.0" / "Lumivar.exe", "not a program");
  EXPECT_EQ(launch_program((pd.root() / "Lumivar" / "1.0.0" / "Lumivar.exe").string(), {}).error(),
            "Could not launch the application");
}

TEST(CmdExplorer, OpensExistingFoldersOnly) {
  TempProgramData pd;
#ifdef _WIN32
  // explorer is the system's own (found before anything on PATH) and opens a window of its own:
  // only the refusals are checked here.
  write_file(pd.dir() / "file.txt", "x");
  for (const std::string& p : {utf8(pd.dir() / "missing"), std::string("relative\\folder"), utf8(pd.dir() / "file.txt")})
    EXPECT_EQ(open_in_explorer(p).error(), "The provided path is not valid.") << p;
#else
  // A stand-in for the desktop's opener, found first on PATH, records what it was given.
  const fs::path bin = pd.dir() / "bin";
  const fs::path out = pd.dir() / "opened.txt";
  write_script(bin / "xdg-open", "printf '%s' \"$1\" > \"" + out.string() + ".tmp\"; mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  const fs::path folder = pd.dir() / "some folder";
  fs::create_directories(folder);
  write_file(pd.dir() / "file.txt", "x");

  auto r = open_in_explorer(folder.string());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(wait_for(out));
  EXPECT_EQ(read_file(out), folder.string());
  for (const std::string& p : {(pd.dir() / "missing").string(), std::string("relative/folder"), (pd.dir() / "file.txt").string()})
    EXPECT_EQ(open_in_explorer(p).error(), "The provided path is not valid.") << p;

  ::setenv("PATH", bin.c_str(), 1);
  fs::remove(bin / "xdg-open");
  EXPECT_EQ(open_in_explorer(folder.string()).error(), "Could not launch the file explorer");
  ::setenv("PATH", old_path.c_str(), 1);
#endif
}

TEST(CmdProjectCache, ExistsAndClear) {
  TempProgramData pd;
  const fs::path cache = pd.root() / "domains" / "Cache" / "dom1" / "proj1";
  write_file(cache / "a" / "b.bin", "data");
  write_file(pd.root() / "domains" / "Cache" / "dom1" / "afile", "x");
  // data_path pointing elsewhere changes nothing.
  Configuration c = default_configuration();
  c.data_path = (pd.dir() / "elsewhere").string();
  ASSERT_TRUE(write_config_to_file(c, pd.root()).ok());

  EXPECT_TRUE(exists_project_cache("dom1", "proj1").ok());
  const std::string missing = "Project cache directory does not exist";
  EXPECT_EQ(exists_project_cache("dom1", "nope").error(), missing);
  EXPECT_EQ(exists_project_cache("dom1", "afile").error(), missing);
  // The system reads a path only up to a NUL: "..\0" would be "..", "empty\0x" the folder
  // "empty". Windows drops a trailing dot or space: "..." and ".. " would be "..", "empty " the
  // folder "empty".
  fs::create_directories(cache.parent_path() / "empty");
  using namespace std::string_literals;
  for (auto [d, p] : std::vector<std::pair<std::string, std::string>>{
           {"..", "Cache"}, {"dom1", ".."}, {"dom1\\x", "proj1"}, {"dom1:x", "proj1"}, {"", "proj1"}, {"dom1/proj1", "."},
           {"dom1", "..\0"s}, {"..\0"s, "Cache"}, {"dom1", "empty\0x"s}, {"dom1", "..."}, {"dom1", ".. "}, {"dom1", "empty "},
           {"dom1", "empty."}, {"dom1", "empty\x1b"}, {"dom1\x7f", "proj1"}, {"dom1", "empty\xc2\x85"}}) {
    SCOPED_TRACE(debug_quoted(d) + " " + debug_quoted(p));
    // Refused here, or the clearing below would remove what it names.
    const auto exists = exists_project_cache(d, p);
    ASSERT_FALSE(exists.ok());
    EXPECT_EQ(exists.error(), missing);
    EXPECT_EQ(clear_project_cache(d, p).error(), missing);
  }
  EXPECT_TRUE(fs::exists(cache / "a" / "b.bin"));
  EXPECT_TRUE(fs::is_directory(cache.parent_path() / "empty"));

  LogCapture logs;
  ASSERT_TRUE(clear_project_cache("dom1", "proj1").ok());
  EXPECT_TRUE(logs.has(LogLevel::Debug, "[clear_project_cache()]: Clearing project cache:: " + cache.string()));
  EXPECT_TRUE(logs.has(LogLevel::Info, "[clear_project_cache()]: Successfully cleared project cache"));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::is_directory(cache.parent_path()));
  EXPECT_EQ(clear_project_cache("dom1", "proj1").error(), missing);
}

// The commands and steps that remove a folder below the data root, each with the folder it
// removes. Each case starts from a default config.json and Kestril 1.0.0 installed.
struct FolderRemoval {
  const char* what;
  const char* removed;  // below the data root
  std::function<vellora::Result<void>(const fs::path& program_data)> remove;
};

std::vector<FolderRemoval> folder_removals() {
  const auto void_of = [](auto r) { return r.ok() ? vellora::Result<void>(vellora::Ok()) : vellora::Err(r.error()); };
  return {
      {"uninstall_app", "Kestril", [=](const fs::path&) { return void_of(uninstall_app("Kestril")); }},
      {"clear_project_cache", "domains/Cache/dom1/proj1",
       [=](const fs::path&) { return void_of(clear_project_cache("dom1", "proj1")); }},
      {"an installation's replaced version", "Kestril/1.0.0", [=](const fs::path& program_data) {
         const fs::path zip = program_data / "k.zip";
         ZipEntry exe;
         exe.name = "Kestril.exe";
         exe.data = "MZ two";
         write_file(zip, zip_archive({exe}));
         return void_of(extract_app(zip, "Kestril", "2.0.0", std::string("1.0.0")));
       }},
  };
}

// The start-up recovery, as the removal of a folder it finds parked in the data root at `removed`.
FolderRemoval start_up_recovery(const char* what, const char* removed) {
  return {what, removed, [](const fs::path&) {
            recover_interrupted_installs();
            return vellora::Result<void>(vellora::Ok());
          }};
}

// A fresh data root as each removal case starts from: a default config.json and Kestril 1.0.0.
struct RemovalStart {
  TempProgramData pd;
  fs::path removed;
  explicit RemovalStart(const FolderRemoval& c) : removed(pd.root() / c.removed) {
    EXPECT_TRUE(write_default_config().ok());
    write_file(pd.root() / "Kestril" / "1.0.0" / "Kestril.exe", "MZ one");
  }
};

}  // namespace

// Each command that removes a folder, with a link in that folder to a folder outside the data
// root: the link goes, never what it points at. Windows' std::filesystem sees no link, so its
// remove_all went through a junction and deleted the folder it points at. Under Wine, which makes
// no junctions, the link is a Linux symbolic link (a reparse point to Wine); Wine cannot remove it
// (it looks at the folder it points at), so there the command may only fail.
TEST(CmdFolderLinks, RemovingAFolderRemovesALinkInItNotWhatItPointsAt) {
  for (const FolderRemoval& c : folder_removals()) {
    SCOPED_TRACE(c.what);
    const RemovalStart start(c);
    const TempProgramData& pd = start.pd;
    const fs::path& removed = start.removed;
    write_file(removed / "inside.txt", "ours");
    const fs::path outside = pd.dir() / "outside";
    write_file(outside / "keep.txt", "not ours");
    const std::string why = make_folder_link(removed / "linked", outside);
    if (!why.empty()) GTEST_SKIP() << why;

    const auto r = c.remove(pd.dir());
    EXPECT_EQ(read_file(outside / "keep.txt"), "not ours") << "the removal went through the link";
    std::error_code ec;
    if (fs::exists(removed / "linked", ec)) {
      if (system_removes_folder_links())
        ADD_FAILURE() << "the link stays: " << (r.ok() ? std::string("no failure") : r.error());
      continue;
    }
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(removed / "inside.txt"));
  }
}

// Each removal of a folder that holds a read-only file and a read-only folder, as the earlier
// launcher's trees do and the folder move keeps them: Windows refuses to delete such an entry as
// it stands, and every removal stopped at the first one, leaving part of the folder behind.
TEST(CmdReadOnlyTrees, EveryRemovalRemovesReadOnlyFilesAndFolders) {
  std::vector<FolderRemoval> cases = folder_removals();
  // What an installation that ended before its old version was gone left: the start-up recovery
  // removes it ("earlier" can be no mark of this run).
  cases.push_back(start_up_recovery("the start-up recovery of a replaced version", ".trash-Kestril-earlier-0"));
  for (const FolderRemoval& c : cases) {
    SCOPED_TRACE(c.what);
    const RemovalStart start(c);
    const TempProgramData& pd = start.pd;
    const fs::path& removed = start.removed;
    write_file(removed / "readonly.txt", "r");
    write_file(removed / "readonly-folder" / "readonly.txt", "r");
    for (const fs::path& p : {removed / "readonly.txt", removed / "readonly-folder" / "readonly.txt", removed / "readonly-folder"})
      ASSERT_EQ(make_read_only(p), "");

    const auto r = c.remove(pd.dir());
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(removed)) << "left behind";
    // Nothing of the replaced version waits in the data root for a removal at the next start.
    std::error_code ec;
    for (fs::directory_iterator it(pd.root(), ec), end; !ec && it != end; it.increment(ec))
      EXPECT_FALSE(it->path().filename().string().starts_with(".")) << "left in the data root: " << it->path();
  }
}

// Each command that removes a folder in place, with a folder in it that a watcher replaces by a
// link to a folder outside the data root at the first entry removed from it (the removal held
// there until the swap is made): nothing outside is deleted.
TEST(CmdFolderLinks, AFolderSwappedForALinkAtItsFirstDeletionLeadsNoRemovalOutside) {
  std::vector<FolderRemoval> cases;
  for (const FolderRemoval& c : folder_removals())
    if (std::string_view(c.removed) == "Kestril" || std::string_view(c.removed).starts_with("domains")) cases.push_back(c);
  cases.push_back(start_up_recovery("the start-up recovery of a planted folder", ".staging-Kestril-0123456789abcdef.1-0"));
  for (const FolderRemoval& c : cases) {
    SCOPED_TRACE(c.what);
    const RemovalStart start(c);
    const TempProgramData& pd = start.pd;
    const fs::path sub = start.removed / "sub", outside = pd.dir() / "outside";
    for (const fs::path& dir : {sub, outside})
      for (int i = 0; i < 20; i++) write_file(dir / ("f" + std::to_string(i) + ".txt"), dir.filename().string());
    write_file(outside / "keep.txt", "not ours");
    FolderSwapWatcher watcher(sub, pd.dir() / "aside", outside);
    if (!watcher.why_not().empty()) GTEST_SKIP() << watcher.why_not();
    std::string swap_failed = "the swap never came";
    vellora_launcher::platform::folder_hooks::at_step = [&](const fs::path& p, vellora_launcher::platform::TreeStep step) {
      if (step == vellora_launcher::platform::TreeStep::Removed && p.parent_path() == sub && swap_failed == "the swap never came")
        swap_failed = watcher.wait_swapped();
    };
    const auto r = c.remove(pd.dir());
    vellora_launcher::platform::folder_hooks::at_step = nullptr;
    if (swap_failed.rfind("this is no Wine", 0) == 0) GTEST_SKIP() << swap_failed;
    ASSERT_EQ(swap_failed, "");
    size_t left = 0;
    for (const auto& e : fs::directory_iterator(outside)) left += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 21u) << "the removal deleted files outside: " << (r.ok() ? std::string("no failure") : r.error());
    EXPECT_EQ(read_file(outside / "keep.txt"), "not ours");
  }
}

// A folder of another account on the way from the data root to the folder a command removes (it
// made "domains" before this account did, and keeps full control of it): it puts a link to a
// folder outside in the place of "domains/Cache". The command refuses the folder, as one that is
// not in the data root, and nothing outside is deleted. A link of this account's own on the way
// (a module cache moved to another disk) is gone through, as the user made it.
TEST(CmdFolderLinks, AFolderOfAnotherAccountOnTheWayLeadsNoRemovalOutside) {
  for (const bool another_accounts : {true, false}) {
    SCOPED_TRACE(another_accounts ? "another account's folder" : "this account's folder");
    TempProgramData pd;
    const fs::path outside = pd.dir() / "outside";
    write_file(outside / "dom1" / "proj1" / "keep.txt", "not ours");
    fs::create_directories(pd.root() / "domains");
    std::string why = make_folder_link(pd.root() / "domains" / "Cache", outside);
    if (!why.empty()) GTEST_SKIP() << why;
    if (another_accounts) why = give_to_another_account({pd.root() / "domains"});
    if (!why.empty()) GTEST_SKIP() << why;

    const auto r = clear_project_cache("dom1", "proj1");
    if (another_accounts) {
      EXPECT_EQ(read_file(outside / "dom1" / "proj1" / "keep.txt"), "not ours") << "the removal went through the link";
      EXPECT_EQ(r.ok() ? std::string("no failure") : r.error(), "Project cache directory does not exist");
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_FALSE(fs::exists(outside / "dom1" / "proj1" / "keep.txt"));
    }
  }
}
