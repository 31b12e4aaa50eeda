// The page's side of a clear: the one-time questions, and what the page is told of each answer
// the recorder can give (or not give).
#include "web/clear_answers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace web {
namespace {

constexpr process::Nanos kSecond = 1'000'000'000;

ClearQuestions::Asked asked(std::uint64_t record) {
  ClearQuestions::Asked a;
  a.record = record;
  a.frame.fill(0xFF);
  return a;
}

TEST(ClearQuestions, EachIsAnsweredOnceAndNotLate) {
  ClearQuestions q;
  const auto once = q.ask(asked(7), 0);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->size(), 32u);
  EXPECT_FALSE(q.take("not-one", kSecond));
  const auto taken = q.take(*once, kSecond);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->record, 7u);
  EXPECT_FALSE(q.take(*once, kSecond));  // spent
  const auto late = q.ask(asked(8), 0);
  EXPECT_FALSE(q.take(*late, kQuestionLife + 1));
  // The oldest goes when too many are open.
  const auto first = q.ask(asked(1), 0);
  for (std::size_t k = 0; k < kQuestionsKept; ++k) q.ask(asked(2 + k), 0);
  EXPECT_FALSE(q.take(*first, kSecond));
}

TEST(ClearAnswers, WhatThePageIsToldOfEachAnswer) {
  ClearQuestions q;
  const std::int64_t now_us = 1'700'000'000'000'000;
  const std::string t = std::to_string(now_us);
  const auto job = [&](std::string line, int error = 0) {
    ClearJob j;
    j.request = {5, asked(5).frame, false};
    j.exchange.answered = error == 0;
    j.exchange.line = std::move(line);
    j.exchange.error = error;
    return j;
  };
  const struct {
    ClearJob job;
    int status;
    const char* outcome;
    const char* text_starts;
    bool question;
  } cases[] = {
      {job("cleared " + t + " 3"), 200, "\"cleared\",\"cleared\":true",
       "gelöscht um ", false},
      {job("still_stored " + t + " 2"), 200, "\"still_stored\",\"cleared\":true",
       "gelöscht um ", false},
      {job("unchecked " + t), 200, "\"unchecked\",\"cleared\":true", "gelöscht um ", false},
      {job("no_reply " + t), 409, "\"no_reply\",\"cleared\":false",
       "nicht gelöscht: keine gültige Antwort seit ", false},
      {job("no_reply 0"), 409, "\"no_reply\"", "nicht gelöscht: noch keine gültige Antwort",
       false},
      {job("newer 9 " + clearing::frame_hex(asked(9).frame)), 409, "\"newer\"",
       "nicht gelöscht: der Bericht hat sich geändert", true},
      {job("unrecorded /st: read-only file system"), 409, "\"unrecorded\"",
       "Der Bericht vor dem Löschen kann nicht aufbewahrt werden (/st: read-only", true},
      {job("busy"), 409, "\"busy\"", "nicht gelöscht: eine andere Löschanfrage läuft", false},
      {job("another_user 33"), 403, "\"another_user\"", "nicht gelöscht: der Rekorder nimmt",
       false},
      {job("too_slow"), 502, "\"too_slow\"", "nicht gelöscht: der Rekorder hat die Anfrage", false},
      {job("ended"), 503, "\"ended\"", "nicht gelöscht: die Aufnahme wurde beendet", false},
      {job("what"), 502, "\"recorder_silent\"", "ungewiss: ", false},
      {job("", ENOENT), 503, "\"no_recorder\"", "nicht gelöscht: kein Rekorder nimmt", false},
      {job("", ECONNREFUSED), 503, "\"no_recorder\"", "nicht gelöscht: kein Rekorder", false},
      {job("", EACCES), 503, "\"no_access\"", "nicht gelöscht: kein Zugang zum Rekorder (", false},
      {job("", ETIMEDOUT), 504, "\"recorder_silent\"", "ungewiss: der Rekorder", false},
  };
  for (const auto& c : cases) {
    const Answer a = clear_outcome_answer(c.job, q, 0, now_us);
    EXPECT_EQ(a.status, c.status) << c.job.exchange.line;
    EXPECT_NE(a.body.find(std::string("{\"outcome\":") + c.outcome), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(std::string("\"text\":\"") + c.text_starts), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("\"question\":{\"once\":") != std::string::npos, c.question) << a.body;
  }
  // The second question carries the record's trouble and, answered, lets the clear go out
  // although the report cannot be kept.
  const Answer second = clear_outcome_answer(job("unrecorded /st: full"), q, 0, now_us);
  const std::size_t at = second.body.find("\"once\":\"") + 8;
  const auto taken = q.take(second.body.substr(at, 32), kSecond);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->unrecorded_ok);
  EXPECT_EQ(taken->record, 5u);
}

TEST(ClearAnswers, RefusedBeforeTheRecorderIsAsked) {
  ClearQuestions q;
  Route r;
  r.kind = RouteKind::clear;
  const std::string once = *q.ask(asked(3), 0);
  r.once = once;
  r.stands = false;
  auto p = prepare_clear(r, q, "/run/x/clear.sock", kSecond, 0);
  ASSERT_TRUE(std::holds_alternative<Answer>(p));
  EXPECT_NE(std::get<Answer>(p).body.find("not_standing"), std::string::npos);
  // The question was taken by that answer: asked again, it is gone.
  r.stands = true;
  p = prepare_clear(r, q, "/run/x/clear.sock", kSecond, 0);
  EXPECT_NE(std::get<Answer>(p).body.find("question_gone"), std::string::npos);
  const std::string fresh = *q.ask(asked(4), 0);
  r.once = fresh;
  p = prepare_clear(r, q, "/run/x/clear.sock", kSecond, 0);
  ASSERT_TRUE(std::holds_alternative<ClearJob>(p));
  EXPECT_EQ(std::get<ClearJob>(p).request.record, 4u);
  EXPECT_EQ(std::get<ClearJob>(p).socket, "/run/x/clear.sock");
}

}  // namespace
}  // namespace web
