// The scan of installed applications, the repairing read, the default configuration and the
// stored credentials, on real folder trees under a temporary ProgramData.
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <thread>

#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/config_store.hpp"
#include "cmd/data_folder_lock.hpp"
#include "cmd/install.hpp"
#include "cmd/scan.hpp"
#include "platform/file_io.hpp"
#include "test_support.hpp"
#ifdef _WIN32
#include "support/folder_link.hpp"
#include "support/linux_side.hpp"
#include "support/zip_writer.hpp"
#endif

using namespace vellora_launcher::cmd;
using namespace vl_test;

namespace {

// Which file `p` is (not its name): it changes when the file is replaced, even by one with the
// same contents.
std::uint64_t file_identity(const fs::path& p) {
#ifdef _WIN32
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE) return 0;
  ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_ino;
#endif
}

void touch(const fs::path& p) { write_file(p, "exe"); }

std::string config_text(const std::vector<App>& apps, const std::string& access = "A-secret",
                        const std::string& id = "I-secret") {
  Configuration c = default_configuration();
  c.apps = apps;
  c.credentials = {access, id, 99};
  c.authtimeout = 1234;
  return pretty_text(c);
}

TEST(CmdParseVersion, Table) {
  using V = std::vector<std::uint32_t>;
  const std::vector<std::pair<std::string, std::optional<V>>> cases = {
      {"1.2.3", V{1, 2, 3}},        {"007.0.1", V{7, 0, 1}},      {"+1.2.3", V{1, 2, 3}},
      {"4294967295", V{4294967295u}}, {"1.2.3.4", V{1, 2, 3, 4}}, {"", std::nullopt},
      {"1..3", std::nullopt},       {"1.2.x", std::nullopt},      {"-1.2.3", std::nullopt},
      {"+.1.2", std::nullopt},      {"++1.2.3", std::nullopt},    {"4294967296.0.0", std::nullopt},
      {"1.2.", std::nullopt},       {" 1.2.3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

struct ScanCase {
  const char* what;
  std::vector<std::string> files;  // relative to <root>/Kestril
  std::optional<std::string> exe;  // expected, relative to <root>/Kestril
  std::string version;
};

TEST(CmdScan, PicksTheHighestVersionAndItsExecutable) {
  const std::vector<ScanCase> cases = {
      {"numbers, not texts", {"1.2.3/Kestril.exe", "1.10.0/Kestril.exe"}, "1.10.0/Kestril.exe", "1.10.0"},
      {"non-candidates only", {"1.2/Kestril.exe", "1.2.3.4/Kestril.exe", "1.2.x/Kestril.exe", "1..3/Kestril.exe",
                               "4294967296.0.0/Kestril.exe"}, std::nullopt, ""},
      {"plus sign competes, gives no version", {"+1.2.3/Kestril.exe", "1.0.0/Kestril.exe"}, "+1.2.3/Kestril.exe", ""},
      {"best has no exe", {"2.0.0/readme.txt", "1.0.0/Kestril.exe"}, std::nullopt, ""},
      {"own exe beats the earlier launcher's", {"1.0.0/Kestril.exe", "1.0.0/BrackwoldKestril.exe"}, "1.0.0/Kestril.exe", "1.0.0"},
      {"earlier launcher's exe", {"3.1.4/BrackwoldKestril.exe"}, "3.1.4/BrackwoldKestril.exe", "3.1.4"},
      {"a file named like a version is no candidate", {"9.9.9", "1.0.0/Kestril.exe"}, "1.0.0/Kestril.exe", "1.0.0"},
  };
  for (const auto& c : cases) {
    TempProgramData pd;
    for (const auto& f : c.files) touch(pd.root() / "Kestril" / f);
    auto r = get_latest_installed_apps(pd.root());
    ASSERT_TRUE(r.ok());
    if (!c.exe) {
      EXPECT_TRUE(r->empty()) << c.what;
      continue;
    }
    ASSERT_EQ(r->size(), 1u) << c.what;
    EXPECT_EQ(r->at(0), (App{"Kestril", (pd.root() / "Kestril" / fs::path(*c.exe).make_preferred()).string(), c.version})) << c.what;
  }
}

TEST(CmdScan, EqualVersionsKeepTheFirstListed) {
  TempProgramData pd;
  touch(pd.root() / "Lumivar" / "01.2.3" / "Lumivar.exe");
  touch(pd.root() / "Lumivar" / "1.2.3" / "Lumivar.exe");
  std::string first_listed;
  for (auto& e : fs::directory_iterator(pd.root() / "Lumivar")) {
    first_listed = e.path().filename().string();
    break;
  }
  auto r = get_latest_installed_apps(pd.root());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(0).version, first_listed);  // "01.2.3" keeps its leading zero when it wins
  EXPECT_EQ(r->at(0).path, (pd.root() / "Lumivar" / first_listed / "Lumivar.exe").string());
}

TEST(CmdScan, LogsEveryEntryAndSkipsOthers) {
  TempProgramData pd;
  LogCapture logs;
  touch(pd.root() / "kestril" / "1.0.0" / "Kestril.exe");
  write_file(pd.root() / "Lumivar", "a file, not a folder");
  write_file(pd.root() / "Kestril.zip", "zip");
  touch(pd.root() / "Brontesk" / "0.1.0" / "Brontesk.exe");
  auto r = get_latest_installed_apps(pd.root());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(0).name, "Brontesk");
  const std::string lbl = "[get_latest_installed_apps()]";
  EXPECT_TRUE(logs.has(LogLevel::Trace, lbl + " called"));
  EXPECT_TRUE(logs.has(LogLevel::Info, lbl + ": Scanning for installed apps in: " + quoted(pd.root())));
  for (const char* name : {"kestril", "Lumivar", "Kestril.zip", "Brontesk"})
    EXPECT_TRUE(logs.has(LogLevel::Info, lbl + ": Checking app folder: " + name)) << name;
  EXPECT_TRUE(logs.has(LogLevel::Info, lbl + ": Skipping non-launcher app folder: kestril"));
  EXPECT_TRUE(logs.has(LogLevel::Info, lbl + ": Skipping non-launcher app folder: Kestril.zip"));
  EXPECT_FALSE(logs.has(LogLevel::Info, lbl + ": Skipping non-launcher app folder: Lumivar"));
  EXPECT_TRUE(logs.has(LogLevel::Info, lbl + ": Found app exe for Brontesk: " + r->at(0).path));
  EXPECT_TRUE(logs.has(LogLevel::Debug, lbl + ": valid_apps: [\"Kestril\", \"Lumivar\", \"Brontesk\"]"));
  EXPECT_TRUE(logs.has(LogLevel::Debug, lbl + ": Found installed apps: " + apps_debug_text(r.value())));
}

TEST(CmdScan, MissingRootWarnsAndFindsNothing) {
  TempProgramData pd;
  LogCapture logs;
  auto r = get_latest_installed_apps(pd.root());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(logs.has(LogLevel::Warn, "[get_latest_installed_apps()]: Could not read program_data_path directory: " +
                                           quoted(pd.root())));
}

TEST(CmdRepair, HealthyFileIsLoggedOnceAndNeverRewritten) {
  TempProgramData pd;
  touch(pd.root() / "Kestril" / "1.0.0" / "Kestril.exe");
  const std::string text = config_text({{"Kestril", (pd.root() / "Kestril" / "1.0.0" / "Kestril.exe").string(), "1.0.0"}});
  write_file(pd.config(), text);
  const std::uint64_t identity = file_identity(pd.config());
  LogCapture logs;
  auto first = read_config();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(logs.any_contains("Config changed or updated, content: Configuration {"));
  EXPECT_FALSE(logs.any_contains("A-secret"));
  logs.clear();
  auto second = read_config();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(logs.has(LogLevel::Info, "nothing changed"));
  EXPECT_FALSE(logs.any_contains("Scanning for installed apps"));
  EXPECT_EQ(file_identity(pd.config()), identity);
  EXPECT_EQ(read_file(pd.config()), text);
}

TEST(CmdRepair, MissingEntryIsDroppedAndWrittenBackWithoutAScan) {
  TempProgramData pd;
  const std::string kept = (pd.root() / "Lumivar" / "2.0.0").string();  // a folder counts as present
  fs::create_directories(kept);
  const std::string gone = (pd.root() / "Kestril" / "1.0.0" / "Kestril.exe").string();
  write_file(pd.config(), config_text({{"Kestril", gone, "1.0.0"}, {"Lumivar", kept, "2.0.0"}}));
  LogCapture logs;
  auto r = read_config();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->apps, (std::vector<App>{{"Lumivar", kept, "2.0.0"}}));
  EXPECT_TRUE(logs.has(LogLevel::Info, "Removing config.apps entry for Kestril: missing exe at " + gone));
  EXPECT_FALSE(logs.any_contains("Scanning for installed apps"));
  auto on_disk = parse_configuration(read_file(pd.config()));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->apps, r->apps);
  EXPECT_EQ(on_disk->credentials.access_token, "A-secret");  // the rest is kept as read
}

TEST(CmdRepair, EmptiedListIsFilledFromTheScan) {
  TempProgramData pd;
  const fs::path exe = pd.root() / "Kestril" / "1.2.3" / "Kestril.exe";
  touch(exe);
  write_file(pd.config(), config_text({{"Kestril", (pd.root() / "Kestril" / "0.9.0" / "Kestril.exe").string(), "0.9.0"}}));
  LogCapture logs;
  auto r = read_config_command();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["apps"], (nlohmann::ordered_json::array({{{"name", "Kestril"}, {"path", utf8(exe)}, {"version", "1.2.3"}}})));
  EXPECT_TRUE(logs.has(LogLevel::Info, "Populating config.apps with scanned installed apps"));
  EXPECT_EQ(parse_configuration(read_file(pd.config()))->apps.size(), 1u);
}

TEST(CmdRepair, EmptyListWithNothingOnDiskStaysUnwritten) {
  TempProgramData pd;
  write_file(pd.config(), config_text({}));
  const std::uint64_t identity = file_identity(pd.config());
  LogCapture logs;
  ASSERT_TRUE(read_config().ok());
  EXPECT_TRUE(logs.has(LogLevel::Warn, "No installed apps found on disk, config.apps remains empty"));
  EXPECT_TRUE(logs.has(LogLevel::Info, "config.apps after repopulate: []"));
  EXPECT_EQ(file_identity(pd.config()), identity);
}

TEST(CmdRepair, ReadFailuresAndTheirTexts) {
  TempProgramData pd;
  LogCapture logs;
  auto missing = read_config();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "The provided config path does not exist: " + pd.config().string());
  EXPECT_FALSE(fs::exists(pd.config()));

  write_file(pd.config(), "");
  auto empty = read_config();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Could not read the JSON file: EOF while parsing a value at line 1 column 0");
  EXPECT_TRUE(logs.has(LogLevel::Error, "read_config returned error: " + empty.error()));

  fs::remove(pd.config());
  fs::create_directories(pd.config());
  EXPECT_EQ(read_config().error(), "The provided config path does not exist: " + pd.config().string());
}

TEST(CmdRepair, FailedWriteBackStillAnswersTheRepairedConfig) {
  TempProgramData pd;
  touch(pd.root() / "Kestril" / "1.2.3" / "Kestril.exe");
  write_file(pd.config(), config_text({{"Kestril", "/nowhere/Kestril.exe", "1.0.0"}}));
#ifdef _WIN32
  // Another program holds config.json open without letting it be replaced (an editor, a virus
  // scanner): it can still be read, but the new file cannot take its place.
  HANDLE holder = ::CreateFileW(pd.config().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  LogCapture logs;
  auto r = read_config();
  ::CloseHandle(holder);
#else
  // A file-size limit makes the write fail for every user, root included.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  LogCapture logs;
  auto r = read_config();
  ::setrlimit(RLIMIT_FSIZE, &old);
#endif
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->apps.at(0).version, "1.2.3");
  EXPECT_TRUE(logs.any_contains("Could not write the file: "));
  EXPECT_EQ(parse_configuration(read_file(pd.config()))->apps.at(0).path, "/nowhere/Kestril.exe");
}

TEST(CmdDefaultConfig, ReplacesTheFileAndTheNextReadScans) {
  TempProgramData pd;
  touch(pd.root() / "Brontesk" / "1.0.0" / "Brontesk.exe");
  write_file(pd.config(), config_text({{"Kestril", "/x", "1"}}));
  ASSERT_TRUE(write_default_config().ok());
  EXPECT_FALSE(fs::exists(pd.root() / "config.json.bak"));  // a readable file is simply replaced
  auto r = read_config();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->credentials, Credentials{});
  EXPECT_EQ(r->authtimeout, 0);
  ASSERT_EQ(r->apps.size(), 1u);
  EXPECT_EQ(r->apps[0].name, "Brontesk");
}

TEST(CmdDefaultConfig, KeepsAnUnreadableFileBesideTheNewOne) {
  TempProgramData pd;
  write_file(pd.config(), "{\"apps\": [ truncated");
  auto r = write_default_config();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(read_file(pd.root() / "config.json.bak"), "{\"apps\": [ truncated");
  EXPECT_EQ(parse_configuration(read_file(pd.config())).value(), default_configuration());
}

// What cannot be kept as config.json.bak is never replaced: it may be all that is left of the
// user's applications and sign-in, or another account's file that this one may not read.
TEST(CmdDefaultConfig, NeverReplacesAFileItCouldNotKeep) {
  struct Case {
    const char* what;
    std::function<std::function<void()>(const TempProgramData& pd)> prepare;  // gives the undoing
  };
  const std::vector<Case> cases = {
      {"the backup's place is taken by a folder", [](const TempProgramData& pd) {
         write_file(pd.root() / "config.json.bak" / "kept.txt", "someone's");
         return std::function<void()>([] {});
       }},
#ifdef _WIN32
      // A file this account may not read. Wine applies no access lists, so here another program
      // holds it open without letting anyone read it.
      {"config.json cannot be read", [](const TempProgramData& pd) {
         HANDLE holder = ::CreateFileW(pd.config().c_str(), GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_NE(holder, INVALID_HANDLE_VALUE);
         return std::function<void()>([holder] { ::CloseHandle(holder); });
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramData pd;
    const std::string before = "{\"apps\": [ truncated, and what the user may need";
    write_file(pd.config(), before);
    const std::uint64_t identity = file_identity(pd.config());
    LogCapture logs;
    const auto undo = c.prepare(pd);
    auto r = write_default_config();
    undo();
    EXPECT_FALSE(r.ok());
    if (!r.ok()) EXPECT_EQ(r.error().rfind("Could not write the file: ", 0), 0u) << r.error();
    EXPECT_TRUE(logs.any_contains("Could not keep the unreadable config as "));
    EXPECT_EQ(read_file(pd.config()), before);
    EXPECT_EQ(file_identity(pd.config()), identity) << "replaced by a file with the same bytes";
  }
}

TEST(CmdDefaultConfig, FailureIsReplied) {
  TempProgramData pd;
  write_file(pd.root(), "not a folder");
  auto r = write_default_config();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Could not ", 0), 0u);
}

namespace {

// ".config.json.<this process>.<n>.tmp" for n from 0 to 63: the temporary file's name of every
// write a writer counting its writes from 0 would make in this process.
void plant_at_counted_names(Planted& planted, const TempProgramData& pd) {
  fs::create_directories(pd.root());
  const std::string self = std::to_string(vellora_launcher::platform::current_process_id());
  std::vector<fs::path> names;
  for (int n = 0; n < 64; n++) names.push_back(pd.root() / (".config.json." + self + "." + std::to_string(n) + ".tmp"));
  planted.plant_at(names);
}

// The files that hold the user's tokens, each made as the launcher makes it, in a fresh data root
// of its own: `check` is called with each while that data root is there.
void for_each_token_file(const std::function<void(const fs::path& file)>& check) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void(const TempProgramData& pd)> make;
  };
  const std::vector<Case> cases = {
      {"a new config.json", "config.json",
       [](const TempProgramData& pd) { ASSERT_TRUE(write_config_to_file(default_configuration(), pd.root()).ok()); }},
      // The file that another program made has whatever its folder hands down.
      {"config.json over one that another program made", "config.json",
       [](const TempProgramData& pd) {
         write_file(pd.config(), config_text({}));
         ASSERT_TRUE(write_config_to_file(default_configuration(), pd.root()).ok());
       }},
      {"the backup of an unreadable config.json", "config.json.bak",
       [](const TempProgramData& pd) {
         write_file(pd.config(), "{\"credentials\": truncated");
         ASSERT_TRUE(write_default_config().ok());
       }},
      {"the backup over one that another program made", "config.json.bak",
       [](const TempProgramData& pd) {
         write_file(pd.root() / "config.json.bak", config_text({}));
         write_file(pd.config(), "{\"credentials\": truncated");
         ASSERT_TRUE(write_default_config().ok());
       }},
      // Another account's files, folders and links at the names of the writer's temporary file:
      // each name it draws, and every name a count from 0 in this process would give.
      {"a new config.json, with entries at the temporary file's names", "config.json",
       [](const TempProgramData& pd) {
         Planted planted(pd.dir());
         plant_at_counted_names(planted, pd);
         planted.at_drawn_names();
         ASSERT_TRUE(write_default_config().ok());
         EXPECT_EQ(planted.drawn(".config.json."), planted.kinds().size() + 1);
         planted.expect_untouched();
       }},
      {"the token stored, with entries at the temporary file's names", "config.json",
       [](const TempProgramData& pd) {
         ASSERT_TRUE(write_default_config().ok());
         Planted planted(pd.dir());
         plant_at_counted_names(planted, pd);
         planted.at_drawn_names();
         ASSERT_TRUE(update_config_credentials("planted-access", "planted-id", 5, 6).ok());
         auto stored = parse_configuration(read_file(pd.config()));
         ASSERT_TRUE(stored.ok()) << stored.error();
         EXPECT_EQ(stored->credentials.access_token, "planted-access");
         planted.expect_untouched();
       }},
      {"the backup, with entries at the temporary file's names", "config.json.bak",
       [](const TempProgramData& pd) {
         write_file(pd.config(), "{\"credentials\": truncated");
         Planted planted(pd.dir());
         plant_at_counted_names(planted, pd);
         planted.at_drawn_names();
         ASSERT_TRUE(write_default_config().ok());
         EXPECT_EQ(read_file(pd.root() / "config.json.bak"), "{\"credentials\": truncated");
         planted.expect_untouched();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramData pd;
    c.make(pd);
    ASSERT_TRUE(fs::is_regular_file(pd.root() / c.file));
    check(pd.root() / c.file);
  }
}

#ifdef _WIN32
// A file's access list as the system gives it back.
struct AccessList {
  bool is_protected = false;               // nothing inherited from the folder
  std::vector<std::string> allowed;        // the accounts granted access, as SID texts
  std::vector<ACCESS_MASK> masks;          // what each is granted
  std::vector<BYTE> flags;                 // how each is handed down (AceFlags)
  std::vector<std::string> not_allowing;   // entries of another kind (a denial, an audit)
};

std::string sid_text(PSID sid) {
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "?";
  std::string out = text;
  ::LocalFree(text);
  return out;
}

std::string current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  alignas(8) unsigned char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL ok = ::GetTokenInformation(token, TokenUser, buf, sizeof buf, &size);
  ::CloseHandle(token);
  return ok ? sid_text(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid) : "";
}

const std::string kSystem = "S-1-5-18", kAdministrators = "S-1-5-32-544";

AccessList read_access_list(const fs::path& p) {
  AccessList out;
  DWORD need = 0;
  ::GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<unsigned char> buf(need ? need : 1);
  auto* sd = static_cast<PSECURITY_DESCRIPTOR>(buf.data());
  EXPECT_TRUE(::GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, sd, need, &need)) << ::GetLastError();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(sd, &control, &revision)) out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  EXPECT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
  // No list at all lets everyone in.
  if (!present || !acl) {
    out.allowed.push_back("S-1-1-0");
    out.masks.push_back(GENERIC_ALL);
    return out;
  }
  for (DWORD i = 0; i < acl->AceCount; i++) {
    void* entry = nullptr;
    if (!::GetAce(acl, i, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      out.not_allowing.push_back(std::to_string(header->AceType));
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    out.allowed.push_back(sid_text(&allowed->SidStart));
    out.masks.push_back(allowed->Mask);
    out.flags.push_back(header->AceFlags);
  }
  return out;
}

// Whether this system gives a file's access list back as it was made. Wine does not: it keeps no
// list, and makes one from the Linux mode bits when asked (no protection, no Administrators).
bool system_keeps_access_lists(const fs::path& dir) {
  const fs::path probe = dir / "access-list-probe";
  const std::wstring sddl = L"D:P(A;;FA;;;" + fs::path(current_user_sid()).wstring() + L")(A;;FA;;;SY)(A;;FA;;;BA)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  const AccessList back = read_access_list(probe);
  ::DeleteFileW(probe.c_str());
  return back.is_protected && back.allowed.size() == 3;
}
#endif

}  // namespace

// config.json and its backup hold the user's tokens: from their first byte on, nobody but the user
// (and, on Windows, SYSTEM and the Administrators, as root on Linux) may read them, whatever the
// folder or a file they replace allowed. On Windows every local account may read in ProgramData.
TEST(CmdTokenFiles, NoOtherAccountIsGrantedAnything) {
#ifdef _WIN32
  const std::string user = current_user_sid();
  ASSERT_FALSE(user.empty());
#endif
  for_each_token_file([&](const fs::path& file) {
#ifdef _WIN32
    const AccessList list = read_access_list(file);
    EXPECT_TRUE(list.not_allowing.empty());
    bool user_has_all = false;
    for (size_t i = 0; i < list.allowed.size(); i++) {
      const std::string& who = list.allowed[i];
      EXPECT_TRUE(who == user || who == kSystem || who == kAdministrators) << who << " is granted " << std::hex << list.masks[i];
      user_has_all = user_has_all || (who == user && (list.masks[i] & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    EXPECT_TRUE(user_has_all) << "the user cannot use the file";
#else
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  });
}

#ifdef _WIN32
// Exactly the three accounts, and nothing the folder hands down now or later.
TEST(CmdTokenFiles, AccessListIsProtectedAndHoldsExactlyTheThreeAccounts) {
  {
    TempProgramData pd;
    fs::create_directories(pd.root());
    if (!system_keeps_access_lists(pd.root()))
      GTEST_SKIP() << "this system does not give a file's access list back as it was made (Wine keeps none and makes "
                      "one from the Linux mode bits: never protected, no Administrators entry)";
  }
  const std::string user = current_user_sid();
  for_each_token_file([&](const fs::path& file) {
    const AccessList list = read_access_list(file);
    EXPECT_TRUE(list.is_protected);
    std::vector<std::string> who = list.allowed;
    std::sort(who.begin(), who.end());
    std::vector<std::string> expected = {user, kSystem, kAdministrators};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(who, expected);
    for (ACCESS_MASK m : list.masks) EXPECT_EQ(m, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  });
}
#endif

#ifdef _WIN32
namespace {
const std::string kUsers = "S-1-5-32-545";
constexpr ACCESS_MASK kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

// The ways the data root comes to be: made by the launcher (the configuration writer, or the
// unpacking of an installation whose archive lies elsewhere), or there already, made by this
// account with what its own folder (ProgramData) hands down.
void for_each_data_root(const std::function<void(const TempProgramData& pd)>& check) {
  struct Case {
    const char* what;
    std::function<void(const TempProgramData& pd)> make;
  };
  const Case cases[] = {
      {"made by the configuration writer", [](const TempProgramData&) { ASSERT_TRUE(write_default_config().ok()); }},
      {"made by an installation's unpacking",
       [](const TempProgramData& pd) {
         const fs::path zip = pd.dir() / "k.zip";
         vl_test::ZipEntry exe;
         exe.name = "Kestril.exe";
         exe.data = "MZ";
         write_file(zip, vl_test::zip_archive({exe}));
         const auto extracted = extract_app(zip, "Kestril", "1.0.0", std::nullopt);
         ASSERT_TRUE(extracted.ok()) << extracted.error();
       }},
      {"there already, this account's",
       [](const TempProgramData& pd) {
         fs::create_directories(pd.root());
         ASSERT_TRUE(write_default_config().ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramData pd;
    c.make(pd);
    check(pd);
  }
}
}  // namespace

// Every account of the machine may create files and folders in ProgramData and below it; in the
// data root only this account, SYSTEM and the Administrators may write, every other account may
// read and run. Wine keeps no access list: what it gives back is made from the Linux mode bits
// that it made from the list it was given (the owner's entry gives the owner's bits, an entry for
// Everyone the others' bits, and no other entry leaves a trace). So under Wine this shows that the
// folder got a list that grants the owner everything and Everyone nothing (mode 0700), where a
// folder made with what its folder hands down gets the umask's 0755, which Wine gives back as
// read and execute for Everyone; CmdDataRoot.AccessListIsProtectedAndHandedDown, which Wine
// skips, checks the list itself.
TEST(CmdDataRoot, NoOtherAccountMayWriteInIt) {
  const std::string user = current_user_sid();
  ASSERT_FALSE(user.empty());
  for_each_data_root([&](const TempProgramData& pd) {
    const AccessList list = read_access_list(pd.root());
    EXPECT_TRUE(list.not_allowing.empty());
    bool user_has_all = false;
    for (size_t i = 0; i < list.allowed.size(); i++) {
      const std::string& who = list.allowed[i];
      const bool full = who == user || who == kSystem || who == kAdministrators;
      EXPECT_TRUE(full || (who == kUsers && (list.masks[i] & ~kReadAndExecute) == 0))
          << who << " is granted " << std::hex << list.masks[i];
      user_has_all = user_has_all || (who == user && (list.masks[i] & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    EXPECT_TRUE(user_has_all) << "the user cannot use the folder";
  });
}

// Exactly the four entries, handed down to files and folders below, and nothing that ProgramData
// hands down now or later.
TEST(CmdDataRoot, AccessListIsProtectedAndHandedDown) {
  {
    TempProgramData pd;
    fs::create_directories(pd.root());
    if (!system_keeps_access_lists(pd.root()))
      GTEST_SKIP() << "this system does not give an access list back as it was made (Wine keeps none and makes one "
                      "from the Linux mode bits: never protected, no Administrators, SYSTEM or Users entry, nothing "
                      "handed down)";
  }
  const std::string user = current_user_sid();
  for_each_data_root([&](const TempProgramData& pd) {
    const AccessList list = read_access_list(pd.root());
    EXPECT_TRUE(list.is_protected);
    std::vector<std::pair<std::string, ACCESS_MASK>> got;
    for (size_t i = 0; i < list.allowed.size(); i++) {
      got.emplace_back(list.allowed[i], list.masks[i]);
      EXPECT_EQ(list.flags[i], OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << list.allowed[i];
    }
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, ACCESS_MASK>> want = {{user, FILE_ALL_ACCESS},
                                                             {kSystem, FILE_ALL_ACCESS},
                                                             {kAdministrators, FILE_ALL_ACCESS},
                                                             {kUsers, kReadAndExecute}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  });
}

// A data root that another account made, or a link in its place, is used with the access it has
// (changing another's folder is not this account's to do, and a link's list is not what guards
// the folder it leads to), and the log says so. Wine reports the owner of a folder that belongs to
// another Linux account as another account (anonymous): the test makes the folder nobody's from
// the Linux side; a folder link there is a Linux link, which Wine reports as a reparse point.
TEST(CmdDataRoot, AnotherAccountsFolderOrALinkIsUsedAsItIsAndTold) {
  const auto owner = [](const fs::path& p) {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr,
                                &sd) != ERROR_SUCCESS)
      return std::string();
    const std::string text = sid_text(sid);
    ::LocalFree(sd);
    return text;
  };
  struct Case {
    const char* what;
    // Makes what stands at the data root; "" or why it cannot be made here.
    std::function<std::string(const fs::path& root, const fs::path& elsewhere)> make;
    const char* told;  // what the warning says of the folder, after its name
  };
  const Case cases[] = {
      {"a folder of another account",
       [&](const fs::path& root, const fs::path&) {
         fs::create_directories(root);
         const std::string mine = owner(root), linux_name = linux_path(root);
         if (linux_name.empty()) return std::string("a folder of another account is made from Wine's Linux side only");
         return run_linux_program(L"chown", L"65534 \"" + fs::path(linux_name).wstring() + L"\"",
                                  [&] { return owner(root) != mine; });
       },
       " belongs to another account: it is used with the access it has"},
      {"a link to a folder elsewhere",
       [](const fs::path& root, const fs::path& elsewhere) { return vl_test::make_folder_link(root, elsewhere); },
       " is a link: it is used with the access it has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramData pd;
    const fs::path elsewhere = pd.dir() / "elsewhere";
    fs::create_directories(elsewhere);
    if (const std::string why = c.make(pd.root(), elsewhere); !why.empty()) {
      // Without Wine's Linux side no other account's folder can be made here; anything else fails.
      if (linux_path(pd.dir()).empty() && std::string(c.what) == "a folder of another account") continue;
      ADD_FAILURE() << why;
      continue;
    }
    const AccessList before = read_access_list(pd.root());
    LogCapture logs;
    ASSERT_TRUE(write_default_config().ok());
    EXPECT_TRUE(logs.has(LogLevel::Warn, "The data folder " + utf8(pd.root()) + c.told));
    const AccessList after = read_access_list(pd.root());
    EXPECT_EQ(after.allowed, before.allowed);
    EXPECT_EQ(after.masks, before.masks);
    // A link goes before the folders are removed: Wine's removal does not come to an end with a
    // Linux link in the tree, and removes none (from the Linux side then).
    if (::GetFileAttributesW(pd.root().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT && !::RemoveDirectoryW(pd.root().c_str())) {
      const std::string linux_name = linux_path(pd.root());
      EXPECT_EQ(run_linux_program(L"rm", L"\"" + fs::path(linux_name).wstring() + L"\"",
                                  [&] { return ::GetFileAttributesW(pd.root().c_str()) == INVALID_FILE_ATTRIBUTES; }),
                "");
    }
  }
}
#endif

// Only another holder of the data root's lock refuses this copy the writes of config.json; a lock
// that cannot be taken for a reason of its own is told with that reason and stops nothing.
TEST(CmdDataFolderLock, OnlyAnotherHolderRefusesTheWrites) {
  using Outcome = DataFolderLock::Outcome;
  struct Case {
    const char* what;
    std::function<int(const fs::path& lock)> make;  // a descriptor to close afterwards, or -1
    Outcome outcome;
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) { return -1; }, Outcome::Held},
      {"another open holds it", [](const fs::path& lock) { return vellora_launcher::platform::open_locked(lock); },
       Outcome::Refused},
      {"a folder in its place",
       [](const fs::path& lock) {
         fs::create_directories(lock);
         return -1;
       },
       Outcome::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramData pd;
    fs::create_directories(pd.root());
    const int held = c.make(pd.root() / ".instance.lock");
    const DataFolderLock got = take_data_folder_lock();
    EXPECT_EQ(got.outcome, c.outcome) << got.cause;
    const auto written = write_default_config();
    if (c.outcome == Outcome::Refused) {
      EXPECT_EQ(got.cause, "another copy of the launcher holds it");
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), "Another copy of the launcher is using the data folder");
      EXPECT_FALSE(fs::exists(pd.config()));
    } else {
      EXPECT_TRUE(written.ok()) << written.error();
      EXPECT_TRUE(fs::is_regular_file(pd.config()));
    }
    if (c.outcome == Outcome::Missing) {
      EXPECT_EQ(got.cause, os_error_text(EISDIR));
    }
    detail::release_data_folder_lock();
    if (held >= 0) ::close(held);
  }
}

TEST(CmdCredentials, StoreAndSignOut) {
  TempProgramData pd;
  ASSERT_TRUE(write_default_config().ok());
  LogCapture logs;
  ASSERT_TRUE(update_config_credentials("acc-TOKEN", "id-TOKEN", 1700000000, 1800000000000).ok());
  auto r = read_config_command();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["credentials"], nlohmann::ordered_json::parse(R"({"access_token":"acc-TOKEN","id_token":"id-TOKEN","expiry_time":1700000000})"));
  EXPECT_EQ(r.value()["authtimeout"], 1800000000000);
  EXPECT_TRUE(logs.has(LogLevel::Debug, "[update_config_credentials()]: access_token: \"<..removed...>\"\nid_token: \"<..removed...>\"\nexpiry_time: 1700000000\nauthtimeout: 1800000000000"));
  for (auto& [level, line] : logs.lines()) EXPECT_EQ(line.find("TOKEN"), std::string::npos) << line;

  ASSERT_TRUE(update_config_credentials("", "", 0, 0).ok());
  auto out = read_config();
  EXPECT_EQ(out->credentials, Credentials{});
  EXPECT_EQ(out->authtimeout, 0);
}

TEST(CmdCredentials, MissingOrBrokenFileIsNotTouched) {
  TempProgramData pd;
  auto r = update_config_credentials("a", "b", 1, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The provided config path does not exist: " + pd.config().string());
  EXPECT_FALSE(fs::exists(pd.config()));
  write_file(pd.config(), "{");
  EXPECT_EQ(update_config_credentials("a", "b", 1, 2).error().rfind("Could not read the JSON file: ", 0), 0u);
  EXPECT_EQ(read_file(pd.config()), "{");
}

TEST(CmdCredentials, RepairsAMissingExecutableOnTheWay) {
  TempProgramData pd;
  write_file(pd.config(), config_text({{"Kestril", "/gone/Kestril.exe", "1.0.0"}}));
  ASSERT_TRUE(update_config_credentials("new", "new-id", 5, 6).ok());
  auto c = parse_configuration(read_file(pd.config()));
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->apps.empty());
  EXPECT_EQ(c->credentials.access_token, "new");
}

// The writer tidies ".config.json.<pid>.<n>.tmp" files of writers that no longer run before every
// write. Numbers that are out of the ordinary must neither end the launcher (a process id wider
// than 32 bits once threw at every start and every write on Windows) nor cost anyone a file.
TEST(CmdConfigLeftovers, NamesWithNumbersOutOfTheOrdinary) {
  TempProgramData pd;
  const std::string self = std::to_string(vellora_launcher::platform::current_process_id());
  struct Case {
    std::string name;
    bool kept;
    const char* why;
  };
  const std::vector<Case> cases = {
      {".config.json.99999999999.0.tmp", false, "an id wider than any process id: its writer runs no more"},
      {".config.json.18446744073709551615.3.tmp", false, "the widest 64-bit id"},
      {".config.json.18446744073709551616.3.tmp", true, "an id beyond 64 bits does not parse: not ours"},
      {".config.json.99999999999999999999.0.tmp", true, "twenty digits"},
      {".config.json.7.99999999999999999999.tmp", true, "a counter beyond 64 bits"},
      {".config.json.+7.0.tmp", true, "a sign"},
      {".config.json. 7.0.tmp", true, "a space"},
      {".config.json." + self + ".5.tmp", true, "this process's own write in flight"},
  };
  for (const auto& c : cases) write_file(pd.root() / c.name, "leftover");
  ASSERT_TRUE(write_default_config().ok());
  ASSERT_TRUE(update_config_credentials("a", "i", 1, 2).ok());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(pd.root() / c.name), c.kept) << c.name << ": " << c.why;
}

TEST(CmdConfigLock, ParallelUpdatesFollowOneAnother) {
  // Every update reads the whole file, changes one part and writes it whole. Without the lock two
  // updates that read the same content write over each other and one change is lost: here one
  // "+" of the environment, or a token that no longer belongs to its expiry.
  TempProgramData pd;
  ASSERT_TRUE(write_default_config().ok());
  constexpr int kThreads = 8, kRounds = 5;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([i] {
      for (int r = 0; r < kRounds; r++)
        EXPECT_TRUE(modify_config("[test]", [](Configuration& c) { c.environment += "+"; }).ok());
      EXPECT_TRUE(update_config_credentials("t" + std::to_string(i), "i", i, i).ok());
    });
  for (auto& t : threads) t.join();
  auto c = parse_configuration(read_file(pd.config()));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->environment, "production" + std::string(kThreads * kRounds, '+'));
  EXPECT_EQ(c->credentials.access_token, "t" + std::to_string(c->credentials.expiry_time));
}

#ifdef _WIN32
// Wine answers the start of a Linux program with a thread handle that is whatever its stack held
// in that place (a small handle value, the same each time). Handles of the caller's, among them
// one given that value once an earlier start had let it go, stay open across another start.
TEST(CmdLinuxSide, StartingALinuxProgramLeavesTheCallersHandlesOpen) {
  TempProgramData pd;
  auto touch = [&](const std::string& name) {
    const fs::path made = pd.dir() / name;
    const std::string linux_made = linux_path(made);
    return linux_made.empty() ? "no Wine"
                              : run_linux_program(L"touch", L"\"" + fs::path(linux_made).wstring() + L"\"", [&] { return fs::exists(made); });
  };
  ASSERT_EQ(touch("first"), "");
  std::vector<HANDLE> events;
  for (int i = 0; i < 64; i++) {
    events.push_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(events.back(), nullptr);
  }
  EXPECT_EQ(touch("second"), "");
  for (HANDLE e : events) {
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(e, &flags)) << "the caller's handle " << e << " was closed";
    ::CloseHandle(e);
  }
}
#endif

}  // namespace
