/*
 * Gives the tests real folders, environment variables and processes that destructors take back,
 * and recorders for what the launcher emits and logs. A global test environment installs the
 * logger before the first test runs, and LogCapture later cuts its console lines from captured
 * stdout. Child processes run from an executable copied into a test's folder, and
 * OwnProcessesTable lets through only the pids it was told about. The sink and that table guard
 * their containers with a mutex, so calls from several threads can record while a test reads
 * copies.
 */
#include "support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "logging/log_output.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace vltest {

namespace {
void make_writable_tree(const fs::path& p) {
  std::error_code ec;
  // Done before the folder is opened: without read and search permission it could not be listed,
  // and without write permission its entries could not be removed.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  // symlink_status does not follow links, so a link to a folder is not descended into and a cycle
  // of links cannot recurse for ever.
  if (fs::is_directory(fs::symlink_status(p, ec)))
    for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      make_writable_tree(it->path());
}

// The logger is process-wide: installed once, into a temporary folder, with colours off.
class LoggerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set ahead of the install, because LogCapture hands out lines for exact comparison and colour
    // codes would become part of them.
    setenv("NO_COLOR", "1", 1);
    folder_ = make_temp_folder("vl-test-log-");
    auto r = vellora_launcher::logging::install(folder_);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void TearDown() override {
    // Drained before the folder is removed, so that lines still queued have their file to go to.
    vellora_launcher::logging::drain(std::chrono::seconds(5));
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  fs::path folder_;
};
// The initialiser registers the environment before main runs. GoogleTest owns the object and
// deletes it, so it must not be freed here.
[[maybe_unused]] auto* const g_logger_env = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);
}  // namespace

fs::path make_temp_folder(const std::string& prefix) {
#ifdef _WIN32
  std::u8string base = fs::temp_directory_path().u8string();
  std::string tmpl(base.begin(), base.end());
  // The base may come with or without its last separator: "C:\Temp" gains one, "C:\Temp\" stays as
  // it is.
  if (!tmpl.empty() && tmpl.back() != '\\') tmpl += '\\';
  tmpl += prefix + "XXXXXX";
#else
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
#endif
  // mkdtemp replaces the six X's in place, so the same string is first the pattern and then the
  // name of the folder made.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
  // Goes through u8string so that the bytes are read as UTF-8 and not in the narrow code page of
  // Windows.
  return fs::path(std::u8string(tmpl.begin(), tmpl.end()));
}

std::string native(const fs::path& p) {
  // make_preferred changes the path it is called on, hence the copy.
  fs::path copy = p;
  std::u8string text = copy.make_preferred().u8string();
  return std::string(text.begin(), text.end());
}

std::string quoted(const fs::path& p) {
  std::u8string text = p.u8string();
  std::string out = "\"";
  for (char8_t c : text) {
    // C:\a becomes "C:\\a". Going byte by byte is enough, since no byte of a multi-byte UTF-8
    // character equals a backslash or a quote.
    if (c == u8'\\' || c == u8'"') out += '\\';
    out += static_cast<char>(c);
  }
  return out + "\"";
}

bool system_lists_processes() {
  auto listing = vellora_launcher::platform::make_system_process_table()->listing();
  return listing.ok() && listing.value().find_first_not_of(" \r\n") != std::string::npos;
}

TempDir::TempDir() : path_(make_temp_folder("vl-test-")) {}

TempDir::~TempDir() {
  make_writable_tree(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before the change, which may invalidate the pointer from getenv. A variable that was
  // absent leaves old_ empty, so the destructor unsets it, while one set to "" gets "" back.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

EnvVar::~EnvVar() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened reads as "", the same as an empty one; tests use this to see that
  // nothing was written.
  ss << in.rdbuf();
  return ss.str();
}

vellora::Result<void> RecordingSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mu_);
  // A failed emit returns before the push, so it leaves no trace in events().
  if (fail_) return vellora::Err("the window is gone");
  // The shell writes every payload out; a payload it cannot write would fail there.
  (void)payload.dump();
  events_.push_back({std::string(event), payload});
  return vellora::Ok();
}

bool RecordingSink::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

std::vector<Emitted> RecordingSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<nlohmann::ordered_json> RecordingSink::payloads(std::string_view event) const {
  std::lock_guard lock(mu_);
  std::vector<nlohmann::ordered_json> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e.payload);
  return out;
}

void RecordingSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

// GoogleTest allows one stdout capture at a time, so two of these objects must not overlap.
LogCapture::LogCapture() { ::testing::internal::CaptureStdout(); }

LogCapture::~LogCapture() {
  (void)lines();
  // Failures reported while the capture ran went into it: show them.
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- captured console output ---\n%s", raw_.c_str());
}

const std::vector<std::string>& LogCapture::lines() {
  if (done_) return lines_;
  // Whatever is logged after this first call is no longer captured, so call the code under test
  // before asking for lines.
  done_ = true;
  raw_ = ::testing::internal::GetCapturedStdout();
  std::istringstream in(raw_);
  std::string line;
  while (std::getline(in, line)) {
    // "2024-01-01T00:00:00.000000Z  INFO text": drop the time stamp and the level's padding.
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    // The example leaves " INFO text" here and "INFO text" after the loop; a five-letter level
    // such as ERROR has no padding to strip.
    std::string rest = line.substr(sp + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    lines_.push_back(rest);
  }
  return lines_;
}

bool LogCapture::has(std::string_view level_and_text) {
  for (const auto& l : lines())
    if (l == level_and_text) return true;
  return false;
}

std::size_t LogCapture::count_containing(std::string_view part) {
  std::size_t n = 0;
  for (const auto& l : lines())
    if (l.find(part) != std::string::npos) n++;
  return n;
}

#ifdef _WIN32
// A copy of the sleeper helper under the given name, so the process list shows that name. It gets
// no console at all: for a console of its own, even one without a window, the system starts a
// console host beside it, and Wine leaves that host running for good when the sleeper is
// terminated while its console is still being set up, which a test that ends at once does.
ChildProcess::ChildProcess(const fs::path& folder, const std::string& file_name) {
  fs::path exe = folder / fs::path(std::u8string(file_name.begin(), file_name.end()));
  fs::create_directories(folder);
  fs::copy_file(VL_SLEEPER_EXE, exe, fs::copy_options::overwrite_existing);
  // The quotes keep a path with blanks in one piece, so 600 arrives as argv[1]. CreateProcessW may
  // write into this buffer, so it cannot be a constant.
  std::wstring line = L"\"" + exe.wstring() + L"\" 600";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                        &pi))
    throw std::runtime_error("cannot start " + exe.string());
  ::CloseHandle(pi.hThread);
  // While this handle is open the system does not give the pid to another process.
  handle_ = pi.hProcess;
  pid_ = static_cast<pid_t>(pi.dwProcessId);
}

// Waits for the end because Windows does not delete the file of a running program: destroy this
// object before the TempDir that holds its copy.
ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::TerminateProcess(handle_, 1);
    ::WaitForSingleObject(handle_, 60000);
  }
  ::CloseHandle(handle_);
}

// Windows has no signals: the sleeper only ends before its time when it is terminated.
bool ChildProcess::wait_killed() {
  // After a minute without an end reaped_ stays false, so the destructor still terminates the
  // process.
  if (::WaitForSingleObject(handle_, 60000) != WAIT_OBJECT_0) return false;
  reaped_ = true;
  return true;
}

bool ChildProcess::running() {
  if (reaped_) return false;
  if (::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) {
    reaped_ = true;
    return false;
  }
  return true;
}

#else
ChildProcess::ChildProcess(const fs::path& folder, const std::string& file_name) {
  fs::path exe = folder / file_name;
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
  std::string prog = exe.string(), arg = "600";
  char* argv[] = {prog.data(), arg.data(), nullptr};
  if (::posix_spawn(&pid_, prog.c_str(), nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start " + prog);
  // Wait until the process runs its own program: before the exec its exe link still names us.
  for (int i = 0; i < 2000; i++) {
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
    // Tried up to 2000 times with a millisecond between, so for about two seconds; after that the
    // constructor returns all the same.
    if (!ec && target.filename() == file_name) break;
    ::usleep(1000);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

bool ChildProcess::wait_killed() {
  int st = 0;
  if (::waitpid(pid_, &st, 0) != pid_) return false;
  // Set for an end of any kind, since the pid is free for reuse once waited for and must not be
  // signalled again.
  reaped_ = true;
  return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int st = 0;
  // WNOHANG gives 0 while the child runs. Once this call has reaped it the exit status is spent,
  // and a later wait_killed() returns false even after a SIGKILL.
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  return r == 0;
}

#endif

OwnProcessesTable::OwnProcessesTable(std::set<std::uint32_t> pids)
    : system_(vellora_launcher::platform::make_system_process_table()), pids_(std::move(pids)) {}

void OwnProcessesTable::allow(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  pids_.insert(pid);
}

vellora::Result<std::string> OwnProcessesTable::listing() {
  // Taken before the lock, so a slow system listing does not hold up allow() or terminated().
  auto all = system_->listing();
  if (!all.ok()) return all;
  std::lock_guard lock(mu_);
  std::istringstream in(all.value());
  std::string line, out;
  while (std::getline(in, line)) {
    for (auto pid : pids_) {
      // The comma and quotes make the number match whole: pid 42 is found in ,"42","Console" but
      // not in ,"420","Console".
      if (line.find(",\"" + std::to_string(pid) + "\",\"Console\"") == std::string::npos)
        continue;
      out += line + "\n";
      break;
    }
  }
  return out;
}

vellora::Result<std::uint32_t> OwnProcessesTable::terminate(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  // Recorded before the check, so terminated() also shows the pids that were refused.
  terminated_.push_back(pid);
  if (!pids_.count(pid)) return std::uint32_t{128};  // never a process the test did not start
  return system_->terminate(pid);
}

std::vector<std::uint32_t> OwnProcessesTable::terminated() const {
  std::lock_guard lock(mu_);
  return terminated_;
}

}  // namespace vltest
