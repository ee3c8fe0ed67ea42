// Ending Brackwold's processes: the listing parser, and real child processes ended on Linux.
#include <gtest/gtest.h>

#include "platform/processes.hpp"
#include "support.hpp"
#include "winutils/processes.hpp"

namespace wu = vellora_launcher::winutils;
namespace plat = vellora_launcher::platform;
using wu::ProcessEntry;

// Checks how Brackwold processes are found and ended, from a single listing line up to real child
// processes. wu::kill_processes_by_prefix takes its listing from the process table installed with
// plat::set_process_table, picks the lines whose image name starts with the word, asks the same
// table to terminate each id and logs the outcome. The tests steer it by installing their own
// table: a scripted one gives exact control of exit codes and errors, and one limited to the
// test's own children ends real processes. The installed table is shared state, so it has to be in
// place before the call and is cleared after each test.
TEST(mig_tasklist_line, PicksProcessesWhoseImageNameStartsWithTheWord) {
  struct Case {
    std::string line;
    std::optional<ProcessEntry> entry;
  } cases[] = {
      {R"("Brackwold.exe","1234","Console","1","10,240 K")", ProcessEntry{1234, "brackwold.exe"}},
      {R"("BRACKWOLDKestril.exe","42","Console","1","1 K")", ProcessEntry{42, "brackwoldkestril.exe"}},
      {R"("MyBrackwold.exe","5","Console","1","1 K")", std::nullopt},
      {R"("brackwold.exe","abc","Console")", std::nullopt},
      {R"("brackwold.exe","-5","Console")", std::nullopt},
      {R"("brackwold.exe","4294967296","Console")", std::nullopt},
      {R"("brackwold.exe","4294967295","Console")", ProcessEntry{4294967295u, "brackwold.exe"}},
      {R"("brackwold.exe","+7","Console")", ProcessEntry{7, "brackwold.exe"}},
      {R"("brackwold.exe","+","Console")", std::nullopt},
      {R"("brackwold.exe")", std::nullopt},
      {"", std::nullopt},
      // A comma inside the quoted name belongs to the name: the id is the second field.
      {R"("Brackwold,999.exe","4321","Console","1","1 K")", ProcessEntry{4321, "brackwold,999.exe"}},
      {R"("Other,brackwold.exe","77","Console")", std::nullopt},
      {R"("brackwold""x","9","Console")", ProcessEntry{9, "brackwold\"x"}},
      {"brackwold.exe,12,Console", ProcessEntry{12, "brackwold.exe"}},
  };
  // The prefix is passed in lower case and the expected names are lower case too, so matching
  // ignores the case of the listing. The id must fit 32 bits: 4294967295 is accepted, while
  // 4294967296 gives no entry instead of wrapping round to 0.
  for (const auto& c : cases) EXPECT_EQ(wu::parse_tasklist_line(c.line, "brackwold"), c.entry) << c.line;
}

TEST(mig_tasklist_line, ExitCodesWithTheTopBitSetReadInHex) {
  EXPECT_EQ(wu::format_exit_code(0), "0");
  EXPECT_EQ(wu::format_exit_code(128), "128");
  // This is the largest value with the top bit clear, so it still reads in decimal; 0xC0000005 has
  // that bit set and switches to hex.
  EXPECT_EQ(wu::format_exit_code(0x7fffffffu), "2147483647");
  EXPECT_EQ(wu::format_exit_code(0xC0000005u), "0xc0000005");
}

namespace {
// A table that plays back a fixed listing and fixed termination outcomes; it ends nothing.
class ScriptedTable final : public plat::ProcessTable {
 public:
  std::optional<std::string> listing_text;  // nothing: the lister cannot be started
  // Keyed by process id. A value is the exit code the terminator returned, an error means it could
  // not be run at all, and an id without an entry counts as exit code 0.
  std::map<std::uint32_t, vellora::Result<std::uint32_t>> outcomes;
  std::vector<std::uint32_t> asked;
  vellora::Result<std::string> listing() override {
    if (!listing_text) return vellora::Err("The system cannot find the file specified. (os error 2)");
    return *listing_text;
  }
  vellora::Result<std::uint32_t> terminate(std::uint32_t pid) override {
    // The id is recorded before the outcome is looked up, so asked also holds the requests that
    // fail, in call order.
    asked.push_back(pid);
    auto it = outcomes.find(pid);
    return it == outcomes.end() ? vellora::Result<std::uint32_t>(0u) : it->second;
  }
};

class mig_killing : public ::testing::Test {
 protected:
  // Without this, the table a test installed would still be in place for whatever test runs next.
  void TearDown() override { plat::set_process_table(nullptr); }
};
}  // namespace

TEST_F(mig_killing, EveryOutcomeIsLoggedAsTheTerminatorReportsIt) {
  auto table = std::make_shared<ScriptedTable>();
  // Lines end in CRLF except the last, which has no line end and must still be read. Id 11 is the
  // one that does not match.
  table->listing_text =
      "\"Brackwold.exe\",\"10\",\"Console\",\"1\",\"1 K\"\r\n"
      "\"notepad.exe\",\"11\",\"Console\",\"1\",\"1 K\"\r\n"
      "\"BrackwoldLumivar.exe\",\"12\",\"Console\",\"1\",\"1 K\"\r\n"
      "\"BrackwoldLumivar.exe\",\"13\",\"Console\",\"1\",\"1 K\"\r\n"
      "\"BrackwoldKestril.exe\",\"14\",\"Console\",\"1\",\"1 K\"";
  // Three kinds of failure: 128 is logged in decimal, 0xC0000005 in hex, and the error takes the
  // other wording, "Failed to execute". Id 10 has no entry, so it ends with code 0 and logs no
  // warning.
  table->outcomes.emplace(12, 128u);
  table->outcomes.emplace(13, 0xC0000005u);
  table->outcomes.emplace(14, vellora::Err("Access is denied. (os error 5)"));
  plat::set_process_table(table);
  vltest::LogCapture log;
  wu::kill_processes_by_prefix();
  // Ids 13 and 14 are still asked for after 12 has failed: one failure does not stop the loop.
  EXPECT_EQ(table->asked, (std::vector<std::uint32_t>{10, 12, 13, 14}));
  std::vector<std::string> expected = {
      "INFO Terminating process: brackwold.exe (PID: 10)",
      "INFO Terminating process: brackwoldlumivar.exe (PID: 12)",
      "WARN Failed to terminate process brackwoldlumivar.exe (PID: 12): taskkill command failed with exit code: 128",
      "INFO Terminating process: brackwoldlumivar.exe (PID: 13)",
      "WARN Failed to terminate process brackwoldlumivar.exe (PID: 13): taskkill command failed with exit code: "
      "0xc0000005",
      "INFO Terminating process: brackwoldkestril.exe (PID: 14)",
      "WARN Failed to terminate process brackwoldkestril.exe (PID: 14): Failed to execute taskkill command: Access "
      "is denied. (os error 5)",
  };
  EXPECT_EQ(log.lines(), expected);
}

TEST_F(mig_killing, NoMatchOrNoListingDoesNothingAndLogsNothing) {
  auto table = std::make_shared<ScriptedTable>();
  table->listing_text = "\"notepad.exe\",\"11\",\"Console\",\"1\",\"1 K\"\r\nINFO: garbage\r\n";
  plat::set_process_table(table);
  {
    vltest::LogCapture log;
    wu::kill_processes_by_prefix();
    // The installed table is this same shared object, so the second call now meets a listing that
    // fails.
    table->listing_text.reset();
    wu::kill_processes_by_prefix();
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_TRUE(table->asked.empty());
}

TEST_F(mig_killing, RealBrackwoldProcessesEndAndAProcessNamedInsideACommaNameIsLeftAlone) {
  if (!vltest::system_lists_processes()) GTEST_SKIP() << "this system's tasklist lists no processes (Wine's prints nothing)";
  vltest::TempDir dir;
  // Two folders let two children carry the same name, which checks that each process of that name
  // is ended, not just the first.
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  // Started first because its id becomes part of the comma child's name below.
  vltest::ChildProcess bystander(dir.path(), "sleeper");
  vltest::ChildProcess launcher(dir / "a", "BrackwoldX");
  vltest::ChildProcess launcher_again(dir / "b", "BrackwoldX");
  // Split at every comma, this line would give the bystander's id.
  vltest::ChildProcess comma(dir.path(), "BrackwoldY," + std::to_string(bystander.pid()));
  // Only the test's own children are listed, so nothing else on the machine can be touched.
  auto table = std::make_shared<vltest::OwnProcessesTable>(std::set<std::uint32_t>{
      static_cast<std::uint32_t>(bystander.pid()), static_cast<std::uint32_t>(launcher.pid()),
      static_cast<std::uint32_t>(launcher_again.pid()), static_cast<std::uint32_t>(comma.pid())});
  plat::set_process_table(table);

  vltest::LogCapture log;
  wu::kill_processes_by_prefix();
  EXPECT_TRUE(launcher.wait_killed());
  EXPECT_TRUE(launcher_again.wait_killed());
  EXPECT_TRUE(comma.wait_killed());
  // Checked after the three waits, when the whole round of terminations is over.
  EXPECT_TRUE(bystander.running());
  auto asked = table->terminated();
  // Still running is not enough, since a failed attempt would look the same; the bystander's id
  // must not have been asked for.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), static_cast<std::uint32_t>(bystander.pid())), 0);
  EXPECT_TRUE(log.has("INFO Terminating process: brackwoldx (PID: " + std::to_string(launcher.pid()) + ")"));
  EXPECT_TRUE(log.has("INFO Terminating process: brackwoldy," + std::to_string(bystander.pid()) +
                      " (PID: " + std::to_string(comma.pid()) + ")"));
  EXPECT_EQ(log.count_containing("WARN"), 0u);
}
