// Progress reports as a native listener receives them: clamping, the repeat filter, bare texts
// and the status command.
#include <gtest/gtest.h>

#include "migration/commands.hpp"
#include "migration/progress.hpp"
#include "support.hpp"

namespace mig = vellora_launcher::migration;
using json = nlohmann::ordered_json;

namespace {
// Exercises the three ways a progress report reaches a listener, using a sink that records what is
// sent. emit_progress limits the step, drops a record equal to the last one and otherwise
// remembers and sends it; emit_progress_text sends a bare string past that memory;
// migration_status sends the remembered record again. The remembered record is shared by the whole
// process, so it is reset before and after each test, or one test's last report could swallow the
// next one's first.
class mig_progress : public ::testing::Test {
 protected:
  void SetUp() override { mig::detail::reset_last_progress(); }
  void TearDown() override { mig::detail::reset_last_progress(); }
  std::vector<json> sent() const { return sink.payloads("migration-progress"); }
  // The JSON type keeps insertion order and compares in that order, so the keys must stay in the
  // order the report writes them.
  static json record(std::uint64_t step, std::uint64_t total, const std::string& message) {
    return json{{"step", step}, {"totalSteps", total}, {"message", message}};
  }
  vltest::RecordingSink sink;
};
}  // namespace

TEST_F(mig_progress, StepIsKeptWithinTotalInTheReportAndInTheCallersRecord) {
  mig::Progress p{7, 5, "Moving data..."};
  mig::emit_progress(p, sink);
  // The record is passed by reference and corrected in place: step 7 of 5 becomes 5 for the caller
  // as well as in the report.
  EXPECT_EQ(p.step, 5u);
  mig::Progress zero{0, 0, "Moving data..."};
  mig::emit_progress(zero, sink);
  EXPECT_EQ(sent(), (std::vector<json>{record(5, 5, "Moving data..."), record(0, 0, "Moving data...")}));
}

TEST_F(mig_progress, OnlyAnImmediateRepeatOfTheLastRecordIsDropped) {
  mig::Progress a{1, 3, "A"}, b{1, 3, "B"};
  mig::emit_progress(a, sink);
  mig::emit_progress(a, sink);
  mig::emit_progress(b, sink);
  // Goes out again because B came in between; the filter holds a single record, not a history.
  mig::emit_progress(a, sink);
  // The filter compares with the last record sent anywhere, not with this caller's last one.
  mig::Progress a_again{1, 3, "A"};
  mig::emit_progress(a_again, sink);
  EXPECT_EQ(sent(), (std::vector<json>{record(1, 3, "A"), record(1, 3, "B"), record(1, 3, "A")}));
}

TEST_F(mig_progress, BareTextsAreSentAsStringsAndNeverRemembered) {
  mig::Progress p{2, 2, "Lumivar migrated successfully"};
  mig::emit_progress(p, sink);
  ASSERT_TRUE(mig::emit_progress_text(sink, "Migration complete!").ok());
  ASSERT_TRUE(mig::emit_progress_text(sink, "Migration complete!").ok());  // no filter for texts
  // Status sends the record again rather than the text that was sent last, which shows that texts
  // do not replace the remembered record.
  ASSERT_TRUE(mig::migration_status(sink).ok());
  EXPECT_EQ(sent(), (std::vector<json>{record(2, 2, "Lumivar migrated successfully"), json("Migration complete!"),
                                       json("Migration complete!"), record(2, 2, "Lumivar migrated successfully")}));
  sink.fail_emits(true);
  EXPECT_FALSE(mig::emit_progress_text(sink, "x").ok());
}

TEST_F(mig_progress, StatusSendsNullBeforeAnyReportThenTheLastRecordWithoutTouchingTheFilter) {
  vltest::LogCapture log;
  auto first = mig::migration_status(sink);
  ASSERT_TRUE(first.ok());
  // The reply is null in any case; the state itself travels as an event, here null as well because
  // nothing has been reported yet.
  EXPECT_EQ(first.value(), json(nullptr));
  EXPECT_EQ(sent(), std::vector<json>{json(nullptr)});

  mig::Progress p{1, 4, "Migrating Kestril"};
  mig::emit_progress(p, sink);
  ASSERT_TRUE(mig::migration_status(sink).ok());
  mig::emit_progress(p, sink);  // still equal to the last record passed on
  EXPECT_EQ(sent(), (std::vector<json>{json(nullptr), record(1, 4, "Migrating Kestril"),
                                       record(1, 4, "Migrating Kestril")}));
  EXPECT_EQ(log.count_containing("INFO Migration status command received."), 2u);
}

TEST_F(mig_progress, StatusWithoutTheMigrationWindowRepliesTheErrorAndSendsNothing) {
  // This sink knows only the main window, so the lookup of the migration window fails before
  // anything is sent.
  vltest::RecordingSink no_window({"main_window"});
  auto r = mig::migration_status(no_window);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Migration window not found");
  EXPECT_TRUE(no_window.events().empty());
}

TEST_F(mig_progress, AFailedSendIsStillRememberedAndStatusStillRepliesNull) {
  sink.fail_emits(true);
  mig::Progress p{0, 1, "Starting migration..."};
  mig::emit_progress(p, sink);
  // The sink is still failing here, so status replies with success even though its own send does
  // not get through.
  auto status = mig::migration_status(sink);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value(), json(nullptr));
  sink.fail_emits(false);
  mig::emit_progress(p, sink);  // equal to the remembered one: not sent
  EXPECT_TRUE(sent().empty());
  // After a failed send, status is what can still deliver the remembered record, since the filter
  // holds back an equal report.
  ASSERT_TRUE(mig::migration_status(sink).ok());
  EXPECT_EQ(sent(), std::vector<json>{record(0, 1, "Starting migration...")});
}

TEST_F(mig_progress, MessagesAreEscapedForJsonAndBrokenTextIsRepaired) {
  mig::Progress p{0, 1, "Path \"C:\\Brackwold\" – déjà"};
  mig::emit_progress(p, sink);
  std::string dumped = sent().at(0).dump();
  EXPECT_NE(dumped.find(R"("message":"Path \"C:\\Brackwold\" – déjà")"), std::string::npos) << dumped;
  // A file name from disk need not be UTF-8: it must not stop the report.
  mig::Progress broken{0, 1, std::string("Migrating \xff\xfe")};
  mig::emit_progress(broken, sink);
  // Each of the two invalid bytes becomes its own U+FFFD, written here as EF BF BD. Left as they
  // were, they would make the JSON library's default dump throw.
  EXPECT_EQ(sent().at(1)["message"], "Migrating \xEF\xBF\xBD\xEF\xBF\xBD");
}
