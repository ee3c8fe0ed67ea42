// config.json's reader and writer, the debug texts and the crash safety of the writer.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cmd/config.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/config_store.hpp"
#include "cmd/store_hooks.hpp"
#include "platform/os_error.hpp"
#include "test_support.hpp"

using namespace vellora_launcher::cmd;
using namespace vl_test;

namespace {

const std::string kCred = R"("credentials":{"access_token":"a","id_token":"i","expiry_time":7})";
const std::string kHead = R"("apps":[],"data_path":"d","environment":"production",)";

struct RefuseCase {
  const char* what;
  std::string text;
  std::string error;
};

TEST(CmdConfigReader, RefusesWithTheReadersExactText) {
  const std::vector<RefuseCase> cases = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"top-level string", R"("x")", "invalid type: string \"x\", expected struct Configuration at line 1 column 3"},
      {"top-level number", "12", "invalid type: integer `12`, expected struct Configuration at line 1 column 2"},
      {"top-level null", "null", "invalid type: null, expected struct Configuration at line 1 column 4"},
      {"apps twice", "{\"apps\":[],\"apps\":[]}", "duplicate field `apps` at line 1 column 17"},
      {"no credentials", "{" + kHead.substr(0, kHead.size() - 1) + "}",
       "missing field `credentials` at line 1 column 54"},
      {"no apps", "{}", "missing field `apps` at line 1 column 2"},
      {"expiry -1", "{" + kHead + R"("credentials":{"access_token":"a","id_token":"i","expiry_time":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 119"},
      {"expiry 1.5", "{" + kHead + R"("credentials":{"access_token":"a","id_token":"i","expiry_time":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 120"},
      {"expiry 1e3", "{" + kHead + R"("credentials":{"access_token":"a","id_token":"i","expiry_time":1e3}})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 120"},
      {"expiry past u64", "{" + kHead + R"("credentials":{"access_token":"a","id_token":"i","expiry_time":18446744073709551616}})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 137"},
      {"expiry as text", "{" + kHead + R"("credentials":{"access_token":"a","id_token":"i","expiry_time":"7"}})",
       "invalid type: string \"7\", expected u64 at line 1 column 120"},
      {"authtimeout past i64", "{" + kHead + kCred + R"(,"authtimeout":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 153"},
      {"data_path null", R"({"apps":[],"data_path":null})", "invalid type: null, expected a string at line 1 column 27"},
      {"apps an object", R"({"apps":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {"app missing version", R"({"apps":[{"name":"Kestril","path":"p"}]})",
       "missing field `version` at line 1 column 38"},
      {"app array too short", R"({"apps":[["Kestril","p"]]})",
       "invalid length 2, expected struct App with 3 elements at line 1 column 24"},
      {"array form with four", R"([[],"d","e",["a","i",0]])",
       "invalid length 4, expected struct Configuration with 5 elements at line 1 column 24"},
      {"array form with six", R"([[],"d","e",["a","i",0],0,1])", "trailing characters at line 1 column 27"},
      {"credentials array too short", R"([[],"d","e",["a"],0])",
       "invalid length 1, expected struct Credentials with 3 elements at line 1 column 17"},
      {"credentials a string", "{" + kHead + R"("credentials":"x"})",
       "invalid type: string \"x\", expected struct Credentials at line 1 column 71"},
      {"truncated", "{\n  \"apps\": [\n", "EOF while parsing a list at line 3 column 0"},
      {"truncated string", "{\"apps", "EOF while parsing a string at line 1 column 6"},
      {"trailing text", "{" + kHead + kCred + "} x", "trailing characters at line 1 column 122"},
      {"trailing comma", R"({"apps":[],})", "trailing comma at line 1 column 12"},
      {"missing colon", R"({"apps" [])", "expected `:` at line 1 column 9"},
      {"leading zero", "{" + kHead + R"("credentials":{"access_token":"a","id_token":"i","expiry_time":01}})",
       "invalid number at line 1 column 119"},
      {"bad unknown value", R"({"theme":[1,}])", "expected value at line 1 column 13"},
      {"unknown key not closed", R"({"theme":{"a":1)", "EOF while parsing an object at line 1 column 15"},
      {"key not a string", R"({apps:[]})", "key must be a string at line 1 column 2"},
      // A control character in a string that is decoded (a field's value, any key of a record) is
      // reported at the position after it, one in a string that is skipped (an unknown key's
      // value, a key inside an ignored object) at the position before it.
      {"control char in text", "{\"apps\":[],\"data_path\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 26"},
      {"line feed in text", "{\"apps\":[],\"data_path\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"control char in an unknown key", "{\"a\x01\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"control char in unknown key's text", "{\"x\":\"a\x01",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"control char in a key of an ignored object", "{\"x\":{\"a\x01\":1}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      // Columns count characters: each "\xC3\xA9" before the error counts once.
      {"column after non-ASCII", "{\"\xC3\xA9\xC3\xA9\":1,\"apps\":{}}",
       "invalid type: map, expected a sequence at line 1 column 15"},
      // The quoted text escapes what does not print or attaches to its neighbour: soft hyphen,
      // zero-width space, byte-order mark, private use, combining acute, no-break space, NUL;
      // printable non-ASCII text, the space and the apostrophe stay.
      {"quoted text of a wrong type",
       R"({"apps":"a\u00adb\u200b\ufeff\ue000e\u0301 \u0000\u00a0'\u00e9"})",
       R"(invalid type: string "a\u{ad}b\u{200b}\u{feff}\u{e000}e\u{301} \0\u{a0}')" "\xC3\xA9"
       R"(", expected a sequence at line 1 column 63)"},
      {"bad escape", R"({"apps":[],"data_path":"a\qb"})", "invalid escape at line 1 column 27"},
      // UTF-8 is checked in the strings that are decoded only: a skipped one is passed over, and
      // the file is refused for what follows.
      {"not UTF-8", "{\"apps\":[],\"data_path\":\"\xFF\"}", "invalid unicode code point at line 1 column 26"},
      {"not UTF-8 in an unknown key", "{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      {"not UTF-8 in unknown key's text", "{\"theme\":\"\xFF\",\"apps\":{}}",
       "invalid type: map, expected a sequence at line 1 column 20"},
      {"not UTF-8 in a key of an ignored object", "{\"theme\":{\"\xFF\":1},\"apps\":{}}",
       "invalid type: map, expected a sequence at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto r = parse_configuration(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(CmdConfigReader, AcceptsEveryAllowedForm) {
  // Object form with extra keys at every level, authtimeout left out.
  auto a = parse_configuration(R"({"theme":{"x":[1,2.5e3,null,true,"s\u00e9"]},"apps":[{"name":"Kestril","size":3,"path":"C:\\P\\K.exe","version":"1.2.3"}],
    "data_path":"C:\\ProgramData\\Vellora\\domains","environment":"test",
    "credentials":{"access_token":"a","id_token":"i","expiry_time":18446744073709551615,"extra":{}}})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->apps.size(), 1u);
  EXPECT_EQ(a->apps[0].path, "C:\\P\\K.exe");
  EXPECT_EQ(a->data_path, "C:\\ProgramData\\Vellora\\domains");
  EXPECT_EQ(a->credentials.expiry_time, UINT64_MAX);
  EXPECT_FALSE(a->authtimeout.has_value());

  // authtimeout null reads as absent; -1 is kept.
  auto b = parse_configuration("{" + kHead + kCred + R"(,"authtimeout":null})");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_FALSE(b->authtimeout.has_value());
  auto c = parse_configuration("{" + kHead + kCred + R"(,"authtimeout":-1})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->authtimeout, -1);

  // The array form reads like the object form.
  auto d = parse_configuration(R"( [ [["Lumivar","p","2.0.0"]], "d", "production", ["a","i",7], 5 ] )");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->apps[0], (App{"Lumivar", "p", "2.0.0"}));
  EXPECT_EQ(d->credentials, (Credentials{"a", "i", 7}));
  EXPECT_EQ(d->authtimeout, 5);

  // Bytes that are not UTF-8 in strings the reader skips: an unknown key's value and a key of an
  // ignored object, at the top and inside the records.
  auto f = parse_configuration("{\"theme\":\"\xFF\xC3\",\"x\":{\"\xE2\x82\":[\"\x80\"]},\"apps\":[{\"name\":\"Kestril\","
                               "\"note\":\"\xFE\",\"path\":\"p\",\"version\":\"1.0.0\"}],\"data_path\":\"d\",\"environment\":\"e\","
                               "\"credentials\":{\"access_token\":\"a\",\"id_token\":\"i\",\"expiry_time\":7,\"old\":\"\xC0\xAF\"}}");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->apps.at(0), (App{"Kestril", "p", "1.0.0"}));
  EXPECT_EQ(f->credentials, (Credentials{"a", "i", 7}));

  // Surrogate pairs decode to one character.
  auto e = parse_configuration(R"({"apps":[],"data_path":"\ud83d\ude00","environment":"e",)" + kCred + "}");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->data_path, "\xF0\x9F\x98\x80");
}

TEST(CmdConfigWriter, DefaultConfigurationIsElevenLines) {
  TempProgramData pd;
  LogCapture logs;
  auto r = write_config_to_file(default_configuration(), pd.root());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "Success: Config saved @ " + quoted(pd.config()));
  const std::string expected = "{\n"
                               "  \"apps\": [],\n"
                               "  \"data_path\": " + nlohmann::json(utf8(pd.root() / "domains")).dump() + ",\n"
                               "  \"environment\": \"production\",\n"
                               "  \"credentials\": {\n"
                               "    \"access_token\": \"\",\n"
                               "    \"id_token\": \"\",\n"
                               "    \"expiry_time\": 0\n"
                               "  },\n"
                               "  \"authtimeout\": 0\n"
                               "}";
  EXPECT_EQ(read_file(pd.config()), expected);
  EXPECT_TRUE(logs.has(LogLevel::Info, "Config written to " + pd.config().string()));
#ifndef _WIN32
  // Owner-only: the file holds the user's tokens. (Windows has no mode bits: the store tests
  // read its access list back.)
  struct stat st{};
  ASSERT_EQ(::stat(pd.config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(CmdConfigWriter, WriteReadWriteGivesTheSameBytes) {
  TempProgramData pd;
  Configuration c;
  c.apps = {{"Kestril", "C:\\ProgramData\\Vellora\\Kestril\\1.2.3\\Kestril.exe", "1.2.3"},
            {"Lumivar", "/opt/\"quoted\"/é/\x01\x1f/x", ""}};
  c.data_path = "C:\\ProgramData\\Vellora\\domains";
  c.environment = "test";
  c.credentials = {"tok/en\b\f\n\r\t", "id", 1700000000};
  c.authtimeout = std::nullopt;
  ASSERT_TRUE(write_config_to_file(c, pd.root()).ok());
  const std::string first = read_file(pd.config());
  EXPECT_NE(first.find(R"("path": "C:\\ProgramData\\Vellora\\Kestril\\1.2.3\\Kestril.exe")"), std::string::npos);
  EXPECT_NE(first.find(R"("path": "/opt/\"quoted\"/é/\u0001\u001f/x")"), std::string::npos);
  EXPECT_NE(first.find(R"("access_token": "tok/en\b\f\n\r\t")"), std::string::npos);
  EXPECT_NE(first.find(R"("authtimeout": null)"), std::string::npos);
  EXPECT_NE(first.back(), '\n');
  EXPECT_EQ(first.find('\r'), std::string::npos);

  auto back = parse_configuration(first);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), c);
  ASSERT_TRUE(write_config_to_file(back.value(), pd.root()).ok());
  EXPECT_EQ(read_file(pd.config()), first);
}

TEST(CmdConfigWriter, ExtraKeysAreDroppedAndMissingFoldersCreated) {
  TempProgramData pd;
  auto c = parse_configuration("{\"theme\":\"dark\"," + kHead + kCred + "}");
  ASSERT_TRUE(c.ok());
  const fs::path deep = pd.dir() / "a" / "b" / "c";
  ASSERT_TRUE(write_config_to_file(c.value(), deep).ok());
  const std::string text = read_file(deep / "config.json");
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_NE(text.find("\"authtimeout\": null"), std::string::npos);
}

TEST(CmdConfigWriter, FailuresAreReportedWithTheOsText) {
  TempProgramData pd;
  LogCapture logs;
  // A file where the folder should be.
  write_file(pd.dir() / "blocker", "x");
  auto r = write_config_to_file(default_configuration(), pd.dir() / "blocker" / "sub");
  ASSERT_FALSE(r.ok());
#ifdef _WIN32
  // The C++ library finds the file in the way and says "not a directory": Windows' own error for
  // that is ERROR_DIRECTORY.
  const std::string not_a_folder = vellora_launcher::platform::os_error_from_native(ERROR_DIRECTORY).text;
  // Windows refuses to put a file in a folder's place: access denied.
  const std::string is_a_folder = vellora_launcher::platform::os_error_from_native(ERROR_ACCESS_DENIED).text;
#else
  const std::string not_a_folder = "Not a directory (os error 20)";
  const std::string is_a_folder = "Is a directory (os error 21)";
#endif
  EXPECT_EQ(r.error(), "Could not create the directory: " + not_a_folder);
  EXPECT_TRUE(logs.has(LogLevel::Error, r.error()));
  // A folder in place of config.json.
  fs::create_directories(pd.root() / "config.json");
  r = write_config_to_file(default_configuration(), pd.root());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not write the file: " + is_a_folder);
}

TEST(CmdConfigWriter, ACrashBeforeTheRenameLeavesTheOldFile) {
  TempProgramData pd;
  Configuration old_config = default_configuration();
  old_config.apps = {{"Kestril", "/k", "1.0.0"}};
  ASSERT_TRUE(write_config_to_file(old_config, pd.root()).ok());
  const std::string before = read_file(pd.config());

#ifdef _WIN32
  // Windows cannot fork: this test program runs again, only this test, as the process that dies.
  ::setenv("VL_CRASH_CHILD", "1", 1);
  const DWORD code = run_this_test_alone("CmdConfigWriter.ACrashBeforeTheRenameChild");
  ::unsetenv("VL_CRASH_CHILD");
  ASSERT_EQ(code, 42u);
#else
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new file is complete on disk; the process dies before it replaces config.json.
    store_hooks::before_rename = [] { ::_exit(42); };
    Configuration next = default_configuration();
    next.environment = "test";
    (void)write_config_to_file(next, pd.root());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42);
#endif

  EXPECT_EQ(read_file(pd.config()), before);
  auto again = parse_configuration(read_file(pd.config()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), old_config);
}

#ifdef _WIN32
// The dying half of the test above, started by it (and doing nothing in a normal run): the new
// file is complete on disk, and the process ends at once before it replaces config.json.
TEST(CmdConfigWriter, ACrashBeforeTheRenameChild) {
  if (!std::getenv("VL_CRASH_CHILD")) GTEST_SKIP() << "runs only as the crashing process of ACrashBeforeTheRenameLeavesTheOldFile";
  store_hooks::before_rename = [] { ::TerminateProcess(::GetCurrentProcess(), 42); };
  Configuration next = default_configuration();
  next.environment = "test";
  (void)write_config_to_file(next, vellora_launcher::data_root());
  ::TerminateProcess(::GetCurrentProcess(), 0);
}
#endif

TEST(CmdConfigDebugText, MultiLineAndOneLineForms) {
  Configuration c;
  c.apps = {{"Kestril", "C:\\V\\Kestril.exe", "1.2.3"}};
  c.data_path = "d\"q";
  c.environment = "production";
  c.credentials = {"secret-access", "secret-id", 5};
  c.authtimeout = -3;
  EXPECT_EQ(configuration_debug_text(c),
            "Configuration {\n"
            "    apps: [\n"
            "        App {\n"
            "            name: \"Kestril\",\n"
            "            path: \"C:\\\\V\\\\Kestril.exe\",\n"
            "            version: \"1.2.3\",\n"
            "        },\n"
            "    ],\n"
            "    data_path: \"d\\\"q\",\n"
            "    environment: \"production\",\n"
            "    credentials: Credentials {\n"
            "        access_token: \"<..removed...>\",\n"
            "        id_token: \"<..removed...>\",\n"
            "        expiry_time: 5,\n"
            "    },\n"
            "    authtimeout: Some(\n"
            "        -3,\n"
            "    ),\n"
            "}");
  Configuration empty;
  std::string t = configuration_debug_text(empty);
  EXPECT_NE(t.find("    apps: [],\n"), std::string::npos);
  EXPECT_NE(t.find("    authtimeout: None,\n"), std::string::npos);
  EXPECT_NE(t.find("access_token: \"<..removed...>\""), std::string::npos);

  EXPECT_EQ(apps_debug_text({}), "[]");
  EXPECT_EQ(apps_debug_text({{"Kestril", "p\n", "1"}, {"Lumivar", "q", ""}}),
            "[App { name: \"Kestril\", path: \"p\\n\", version: \"1\" }, App { name: \"Lumivar\", path: \"q\", version: \"\" }]");
  EXPECT_EQ(debug_quoted("a\x01\x7f\tb"), "\"a\\u{1}\\u{7f}\\tb\"");
}

TEST(CmdConfigRecords, CompactReplyKeepsTheKeyOrder) {
  Configuration c = parse_configuration("{" + kHead + kCred + R"(,"authtimeout":3})").value();
  EXPECT_EQ(compact_text(c),
            R"({"apps":[],"data_path":"d","environment":"production","credentials":{"access_token":"a","id_token":"i","expiry_time":7},"authtimeout":3})");
}

}  // namespace
