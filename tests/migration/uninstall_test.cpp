// Brackwold's registrations and their uninstallers: the in-memory registry with real commands
// run through /bin/sh (cmd on Windows).
#include <gtest/gtest.h>

#include "migration/commands.hpp"
#include "platform/registry.hpp"
#include "support.hpp"
#include "uninstall/uninstall.hpp"

namespace un = vellora_launcher::uninstall;
namespace mig = vellora_launcher::migration;
namespace plat = vellora_launcher::platform;
using R = plat::InMemoryUninstallRegistry;
using plat::RegistryRoot;

namespace {
// Puts an in-memory registry in place of the launcher's own for one test. GoogleTest builds a new
// fixture for each test, so registry and folder start empty. The commands registered here really
// run, and leave their words in the file "ran" for the test to read back.
class mig_uninstall : public ::testing::Test {
 protected:
  void SetUp() override { plat::set_uninstall_registry(reg); }
  // Without this the launcher would keep this test's entries for whichever test runs next.
  void TearDown() override { plat::set_uninstall_registry(nullptr); }

  // A Brackwold registration with the given command values (nothing: value absent).
  void brackwold(RegistryRoot root, const std::string& key, std::optional<std::string> quiet,
                 std::optional<std::string> plain) {
    reg->set_value(root, key, "DisplayName", R::text("Brackwold"));
    if (quiet) reg->set_value(root, key, "QuietUninstallString", R::text(*quiet));
    if (plain) reg->set_value(root, key, "UninstallString", R::text(*plain));
  }
  // A command that notes its word in the file "ran" and ends with `code`.
  std::string note(const std::string& word, int code = 0) {
#ifdef _WIN32
    // The redirection first: cmd's echo would take the blank before "&" into its text.
    return ">> \"" + (tmp / "ran").string() + "\" echo " + word + "& exit /b " + std::to_string(code);
#else
    // For "bad" and 3 this gives: echo bad >> '<tmp>/ran'; exit 3. Appending keeps the words in
    // the order in which the commands ran.
    return "echo " + word + " >> '" + (tmp / "ran").string() + "'; exit " + std::to_string(code);
#endif
  }
  // cmd's echo ends its lines with "\r\n".
  std::string ran() {
    // With no command run there is no such file, and read_file gives "".
    std::string text = vltest::read_file(tmp / "ran");
    std::erase(text, '\r');
    return text;
  }

  vltest::TempDir tmp;
  std::shared_ptr<R> reg = std::make_shared<R>();
};
}  // namespace

TEST_F(mig_uninstall, NoRegistrationStartsNothingAndLogsNothing) {
  // The name only begins with Brackwold, so this entry shows that the match is not by prefix. Its
  // command would leave "other" in the file if it were started.
  reg->set_value(RegistryRoot::LocalMachine, "{OTHER}", "DisplayName", R::text("Brackwold Tools"));
  reg->set_value(RegistryRoot::LocalMachine, "{OTHER}", "QuietUninstallString", R::text(note("other")));
  vltest::LogCapture log;
  EXPECT_EQ(mig::can_uninstall_brackwold().value(), nlohmann::ordered_json(false));
  auto reply = mig::uninstall_app_brackwold();
  ASSERT_TRUE(reply.ok());
  // Nothing to uninstall is a success with a null reply, not an error.
  EXPECT_EQ(reply.value(), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(ran(), "");
}

TEST_F(mig_uninstall, TheCommandIsQuietElsePlainElseMsiexecAndAnEmptyValueCountsAsAbsent) {
  // An absent value is nullopt and an empty one is "". {EMPTYQUIET} falls through to the plain
  // command, {EMPTYBOTH} all the way to msiexec.
  struct Case {
    std::string key;
    std::optional<std::string> quiet, plain;
    std::string command;
  } cases[] = {
      {"{BOTH}", "quiet.exe /S", "plain.exe", "quiet.exe /S"},
      {"{PLAIN}", std::nullopt, "\"C:\\Program Files\\Brackwold\\unins000.exe\"",
       "\"C:\\Program Files\\Brackwold\\unins000.exe\""},
      {"{NONE}", std::nullopt, std::nullopt, "msiexec /x {NONE} /qn /norestart"},
      {"{EMPTYQUIET}", "", "plain.exe", "plain.exe"},
      {"{EMPTYBOTH}", "", "", "msiexec /x {EMPTYBOTH} /qn /norestart"},
  };
  for (const auto& c : cases) brackwold(RegistryRoot::LocalMachine, c.key, c.quiet, c.plain);
  // Multi-string values are text too.
  reg->set_value(RegistryRoot::CurrentUser, "{MULTI}", "DisplayName", R::text("Brackwold"));
  // The strings are joined with a line feed, so {"a.exe", "/S"} is expected as "a.exe\n/S".
  reg->set_value(RegistryRoot::CurrentUser, "{MULTI}", "UninstallString", R::multi({"a.exe", "/S"}));
  for (const auto& c : cases) EXPECT_EQ(un::uninstall_command(c.key), c.command) << c.key;
  EXPECT_EQ(un::uninstall_command("{MULTI}"), "a.exe\n/S");
}

TEST_F(mig_uninstall, RunsEachRegistrationOnceAndLogsSuccessOrFailureByExitCode) {
  // Each command notes a different word, so the file tells which of the values was used, not just
  // that something ran.
  brackwold(RegistryRoot::LocalMachine, "{OK}", note("quiet-ok"), note("plain-ok"));
  brackwold(RegistryRoot::LocalMachine, "{BAD}", std::nullopt, note("bad", 3));
  // The same key under both roots: once, with what HKEY_LOCAL_MACHINE holds.
  brackwold(RegistryRoot::CurrentUser, "{OK}", note("user-ok"), std::nullopt);
  vltest::LogCapture log;
  EXPECT_EQ(mig::can_uninstall_brackwold().value(), nlohmann::ordered_json(true));
  auto reply = mig::uninstall_app_brackwold();
  // No "plain-ok", so the quiet command won; no "user-ok", so the second root's entry was skipped.
  // {BAD} follows {OK}, the order of registration and not of the alphabet.
  EXPECT_EQ(ran(), "quiet-ok\nbad\n");
  std::vector<std::string> expected = {
      "INFO Attempting to uninstall GUID: {OK} with command: " + note("quiet-ok"),
      "INFO Uninstall succeeded for GUID: {OK}",
      "INFO Attempting to uninstall GUID: {BAD} with command: " + note("bad", 3),
      "ERROR Failed uninstall for GUID: {BAD}",
  };
  EXPECT_EQ(log.lines(), expected);
  // The splash page shows its failure message only for a rejected call.
  ASSERT_FALSE(reply.ok());
  // One failure rejects the whole call, although {OK} was uninstalled.
  EXPECT_EQ(reply.error(), "Failed uninstall for GUID: {BAD}");
}

TEST_F(mig_uninstall, TheMsiexecFallbackRunsAndItsFailureIsLogged) {
  // With neither command value present, the key name itself goes into the msiexec command.
  brackwold(RegistryRoot::CurrentUser, "{6F1D0E2A-0000-4B7C-9C3A-000000000001}", std::nullopt, std::nullopt);
  vltest::LogCapture log;
  auto outcome = un::uninstall_by_guids();
  EXPECT_TRUE(log.has("INFO Attempting to uninstall GUID: {6F1D0E2A-0000-4B7C-9C3A-000000000001} with command: "
                      "msiexec /x {6F1D0E2A-0000-4B7C-9C3A-000000000001} /qn /norestart"));
  // There is no msiexec here: the interpreter ends with "not found".
  EXPECT_TRUE(log.has("ERROR Failed uninstall for GUID: {6F1D0E2A-0000-4B7C-9C3A-000000000001}"));
  EXPECT_FALSE(outcome.ok());
}

TEST_F(mig_uninstall, AKeyNameNeverBecomesPartOfACommand) {
  // Pasted into the msiexec fallback this key would end the command at the semicolon, and the
  // shell would then run touch. The file "injected" is the evidence of that.
  std::string key = "{X}; touch '" + (tmp / "injected").string() + "'";
  // Both values are left out because only the fallback builds a command from the key name.
  brackwold(RegistryRoot::CurrentUser, key, std::nullopt, std::nullopt);
  vltest::LogCapture log;
  auto reply = mig::uninstall_app_brackwold();
  EXPECT_FALSE(std::filesystem::exists(tmp / "injected"));
  EXPECT_FALSE(reply.ok());
  // The key is refused before the line that announces an attempt.
  EXPECT_EQ(log.count_containing("Attempting to uninstall"), 0u);
  // The wording differs from "Failed uninstall for GUID", which stands for a command that ran and
  // ended with a non-zero code.
  EXPECT_EQ(log.count_containing("ERROR Failed to execute uninstall: "), 1u);
}
