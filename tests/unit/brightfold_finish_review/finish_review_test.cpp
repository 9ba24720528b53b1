// The owner's finish review: the strict reader, the checks before any
// dialog, the confirmation's text, the signed document and its validator.
#include <gtest/gtest.h>

#include "brightfold_finish_review/brightfold_finish_review.hpp"
#include "unit/brightfold_stack_arena/stack_fixtures.hpp"

namespace torvane {
namespace {

using namespace brightfold_finish_review;
using testkit::mutate;
using testkit::Resign;

// Built once and shared by reference; tests that need a changed run pass it through mutate, which
// returns a new document.
const Json& run_result() {
  static const Json doc = stack_test::run_result(stack_test::compiled_plan());
  return doc;
}

// The arguments follow the axis order that the array form of the rubric also uses.
Json rubric(int a, int b, int c, int d, int e) {
  return Json{{"visual_coherence", a}, {"interaction_clarity", b}, {"desktop_finish", c}, {"mobile_finish", d},
              {"perceived_responsiveness", e}};
}

// Only the last acknowledgement can be turned off; the other four are always true here.
Json acknowledgements(bool last = true) {
  return Json{{"artifact_opened_by_owner", true}, {"desktop_view_checked", true}, {"mobile_view_checked", true},
              {"subjective_non_blind_review_understood", true}, {"objective_score_unchanged", last}};
}

// The default rubric 3,3,3,3,2 sums to 14, a mean of 2.8, stored as 28 tenths and banded
// "acceptable".
Json request(const Json& rubric_value = rubric(3, 3, 3, 3, 2), const Json& run = run_result()) {
  return Json{{"schema", kRequestSchema}, {"run_result", run}, {"rubric", rubric_value},
              {"acknowledgements", acknowledgements()}};
}

// Calls through the app dispatcher by command name, with the request wrapped under "request" as
// the page sends it.
Result<Json> record(testkit::FakeApp& app, const Json& req) {
  return app.call("record_brightfold_stack_finish_review", Json{{"request", req}});
}

// Tenths are the sum of the five scores times two, e.g. 4,4,4,4,2 gives 18, so 36. The pairs sit
// on either side of band edges: 36 excellent against 30 polished, 28 and 20 acceptable against 18
// and 10 rough, then 8 and 0 not_usable.
TEST(FinishReview, BandsTenthsAndDialogText) {
  struct Case {
    Json rubric;
    uint64_t tenths;
    const char* band;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {rubric(4, 4, 4, 4, 4), 40, "excellent", "(4.0/4)"}, {rubric(3, 3, 3, 3, 3), 30, "polished", "(3.0/4)"},
      {rubric(4, 4, 4, 4, 2), 36, "excellent", "(3.6/4)"}, {rubric(3, 3, 3, 3, 2), 28, "acceptable", "(2.8/4)"},
      {rubric(2, 2, 2, 2, 1), 18, "rough", "(1.8/4)"},     {rubric(2, 2, 2, 2, 2), 20, "acceptable", "(2.0/4)"},
      {rubric(1, 1, 1, 1, 0), 8, "not_usable", "(0.8/4)"}, {rubric(1, 1, 1, 1, 1), 10, "rough", "(1.0/4)"},
      {rubric(0, 0, 0, 0, 0), 0, "not_usable", "(0.0/4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    testkit::FakeApp app;
    app.push_dialog_answer(true);
    auto r = record(app, request(c.rubric));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["assessment"]["owner_finish_mean_tenths"], c.tenths);
    EXPECT_EQ(r.value()["assessment"]["owner_finish_band"], c.band);
    ASSERT_EQ(app.dialogs().size(), 1u);
    // The dialog shows the mean with one decimal, over 4.
    EXPECT_NE(app.dialogs()[0].message.find(c.shown), std::string::npos) << app.dialogs()[0].message;
  }
}

TEST(FinishReview, RecordedDocument) {
  testkit::FakeApp app;
  app.push_dialog_answer(true);
  auto r = record(app, request());
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& doc = r.value();
  const auto dialog = app.dialogs().at(0);
  EXPECT_EQ(dialog.title, "Enregistrer cette finition observee ?");
  // The name between the UTF-8 guillemets is the run's plan label, and the mean appears as in the
  // band cases.
  EXPECT_EQ(dialog.message,
            "Enregistrer votre revue de finition de \xC2\xAB Trio Codex \xC2\xBB (2.8/4) ? Cette observation est "
            "subjective, non aveugle et separee des 51 checks objectifs. Elle ne modifie ni le classement ni le Pareto.");
  EXPECT_EQ(dialog.confirm_label, "Enregistrer localement");
  EXPECT_EQ(dialog.cancel_label, "Annuler");
  EXPECT_TRUE(validate_brightfold_finish_review(doc).ok());
  // The id is "bfsfr-" plus 24 more characters, 30 in all.
  EXPECT_EQ(doc["review_id"].get<std::string>().size(), 30u);
  EXPECT_EQ(doc["review_id"].get<std::string>().substr(0, 6), "bfsfr-");
  EXPECT_GT(doc["recorded_at_ms"].get<uint64_t>(), 0u);
  // source_ref copies the run's integrity digest and its task family.
  EXPECT_EQ(doc["source_ref"]["run_integrity_digest"], run_result()["integrity"]["digest"]);
  EXPECT_EQ(doc["source_ref"]["task_family"], "greenfield_browser_game");
  EXPECT_EQ(doc["integrity"].size(), 6u);
  // assessment comes first among the top-level members, consistent with keys kept in sorted order.
  EXPECT_EQ(doc.begin().key(), "assessment");

  // The id depends on the run, the scores and the millisecond only.
  auto decoded = JsonDecode<RecordBrightfoldFinishReviewRequest>::decode(request()).value();
  // The same decoded request and millisecond give the same id, another millisecond gives another
  // id, and a time of 0 is refused with the generic misleading-receipt sentence.
  EXPECT_EQ(build_finish_review(decoded, 42).value()["review_id"], build_finish_review(decoded, 42).value()["review_id"]);
  EXPECT_NE(build_finish_review(decoded, 42).value()["review_id"], build_finish_review(decoded, 43).value()["review_id"]);
  EXPECT_EQ(build_finish_review(decoded, 0).error(), "Recu de finition Brightfold trompeur.");
}

TEST(FinishReview, RefusalsBeforeAnyDialog) {
  struct Case {
    const char* name;
    Json req;
    std::string want;
  };
  // This request also lacks the run's task, so getting the schema sentence shows the schema is
  // checked before the run result.
  Json wrong_schema = request(rubric(3, 3, 3, 3, 3), mutate(run_result(), "/task", std::nullopt));
  wrong_schema["schema"] = "veltrano.brightfold_stack_finish_review_request.v2";
  // A score of 7 with a missing acknowledgement reports the score, so scores are checked before
  // acknowledgements.
  Json seven = request(rubric(7, 0, 0, 0, 0));
  seven["acknowledgements"] = acknowledgements(false);
  Json unack = request();
  unack["acknowledgements"] = acknowledgements(false);
  const std::vector<Case> cases = {
      {"schema first", wrong_schema, "Contrat de revue de finition Brightfold invalide."},
      {"run result", request(rubric(3, 3, 3, 3, 3), mutate(run_result(), "/task", std::nullopt)),
       "Tache du run Brightfold absente."},
      {"score 5", request(rubric(5, 0, 0, 0, 0)), "Chaque axe de finition doit etre note de 0 a 4."},
      {"score 7 before acknowledgements", seven, "Chaque axe de finition doit etre note de 0 a 4."},
      {"acknowledgement", unack, "Tous les accuses de revue de finition sont requis."},
  };
  // No case may open a dialog: every refusal here happens before confirmation is asked.
  for (const auto& c : cases) {
    testkit::FakeApp app;
    EXPECT_EQ(record(app, c.req).error(), c.want) << c.name;
    EXPECT_TRUE(app.dialogs().empty()) << c.name;
  }
  // One app serves three calls: a declined dialog, a dialog that itself fails, and then no main
  // window, each with its own sentence.
  testkit::FakeApp app;
  app.push_dialog_answer(false);
  EXPECT_EQ(record(app, request()).error(), "Revue de finition annulee.");
  app.push_dialog_answer(err("closed abnormally"));
  EXPECT_EQ(record(app, request()).error(), "Dialogue natif de finition interrompu.");
  app.set_main_window(false);
  EXPECT_EQ(record(app, request()).error(), "Fenetre native Veltrano indisponible.");
}

TEST(FinishReview, LabelShownInTheDialog) {
  struct Case {
    std::optional<Json> label;
    const char* shown;
  };
  // A missing or non-string label falls back to "cet arrangement", while an empty string is shown
  // as is, leaving two spaces inside the guillemets.
  const std::vector<Case> cases = {{std::nullopt, "\xC2\xAB cet arrangement \xC2\xBB"},
                                   {Json(12), "\xC2\xAB cet arrangement \xC2\xBB"},
                                   {Json(""), "\xC2\xAB  \xC2\xBB"}};
  for (const auto& c : cases) {
    testkit::FakeApp app;
    app.push_dialog_answer(true);
    auto r = record(app, request(rubric(3, 3, 3, 3, 2), mutate(run_result(), "/plan_ref/label", c.label)));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(app.dialogs().at(0).message.find(c.shown), std::string::npos) << app.dialogs().at(0).message;
  }
}

TEST(FinishReview, StrictReaderWithArrayForms) {
  testkit::FakeApp app;
  // A reading failure is recognized by its error mentioning "request", unlike the sentences of the
  // later checks.
  auto reading_fails = [&](const Json& req) {
    auto r = record(app, req);
    return !r.ok() && r.error().find("request") != std::string::npos;
  };
  // A float 3.0, -1, 300 and the string "3" fail at reading, while 5 passes reading and is refused
  // later by the range check.
  for (const Json& bad : {Json(3.0), Json(-1), Json(300), Json("3")})
    EXPECT_TRUE(reading_fails(request(mutate(rubric(3, 3, 3, 3, 3), "/desktop_finish", bad, Resign::No)))) << bad;
  Json unknown = request();
  unknown["note"] = "x";
  EXPECT_TRUE(reading_fails(unknown));
  Json unknown_axis = request();
  unknown_axis["rubric"]["polish"] = 2;
  EXPECT_TRUE(reading_fails(unknown_axis));
  Json missing_ack = request();
  missing_ack["acknowledgements"].erase("mobile_view_checked");
  EXPECT_TRUE(reading_fails(missing_ack));
  // None of the rejected reads reached a dialog.
  EXPECT_TRUE(dynamic_cast<testkit::FakeApp&>(app).dialogs().empty());

  // Each of the three records may be an array of its members in order.
  app.push_dialog_answer(true);
  // In the array form, the request members follow the order schema, run, rubric, acknowledgements,
  // and the rubric follows the axis order, so its last value 2 lands on perceived_responsiveness;
  // a sixth rubric value fails reading.
  const Json arrays = Json::array({kRequestSchema, run_result(), Json::array({3, 3, 3, 3, 2}),
                                   Json::array({true, true, true, true, true})});
  auto r = record(app, arrays);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["assessment"]["axes"]["perceived_responsiveness"], 2u);
  EXPECT_TRUE(reading_fails(Json::array({kRequestSchema, run_result(), Json::array({3, 3, 3, 3, 2, 1}),
                                         Json::array({true, true, true, true, true})})));
}

TEST(FinishReview, ValidatorStages) {
  auto decoded = JsonDecode<RecordBrightfoldFinishReviewRequest>::decode(request()).value();
  // A fixed millisecond keeps the document reproducible.
  const Json doc = build_finish_review(decoded, 1'800'000'000'000ull).value();
  const std::string misleading = "Recu de finition Brightfold trompeur.";
  // The digest in upper case has the same hex value, yet it is refused as incoherent, so the
  // comparison is case-sensitive.
  std::string upper = doc["integrity"]["digest"];
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // One axis raised to 4 with tenths (15 times two, 30) and band ("polished") updated to match,
  // but not signed again, so only the digest can reveal it.
  Json moved = mutate(doc, "/assessment/axes/visual_coherence", Json(4), Resign::No);
  moved = mutate(moved, "/assessment/owner_finish_mean_tenths", Json(30), Resign::No);
  moved = mutate(moved, "/assessment/owner_finish_band", Json("polished"), Resign::No);
  struct Case {
    const char* name;
    Json doc;
    std::string want;
  };
  // Shape errors name the object at fault; cases built without Resign::No are signed again, so
  // they are refused on content alone, e.g. "axis alone" because 4 no longer agrees with the
  // recorded 28 tenths, and 51.0 because the count is not an integer.
  const std::vector<Case> cases = {
      {"not an object", Json::array(), "Objet recu de finition absent."},
      {"no assessment", mutate(doc, "/assessment", std::nullopt), "Champs recu de finition inattendus."},
      {"assessment null", mutate(doc, "/assessment", Json(nullptr)), "Objet evaluation de finition absent."},
      {"extra security member", mutate(doc, "/security/extra", Json(false)), "Champs securite de finition inattendus."},
      {"scale extra", mutate(doc, "/assessment/scale/step", Json(1)), "Champs echelle de finition inattendus."},
      {"axis alone", mutate(doc, "/assessment/axes/visual_coherence", Json(4)), misleading},
      {"axis 5", mutate(doc, "/assessment/axes/visual_coherence", Json(5)), misleading},
      {"passed 51.0", mutate(doc, "/source_ref/objective_checks_passed", Json(51.0)), misleading},
      {"task pair", mutate(doc, "/source_ref/task_id", Json("vorure-dizo-repair-v1")), misleading},
      {"confirmation", mutate(doc, "/security/native_confirmation_recorded", Json(false)), misleading},
      {"winner", mutate(doc, "/consequences/winner_declared", Json(true)), misleading},
      {"signed", mutate(doc, "/integrity/provenance_authenticated", Json(true)), misleading},
      {"blind", mutate(doc, "/assessment/blind_review", Json(true)), misleading},
      {"axis with tenths and band", moved, "Empreinte de finition incoherente."},
      {"upper digest", mutate(doc, "/integrity/digest", Json(upper), Resign::No), "Empreinte de finition incoherente."},
      {"short digest", mutate(doc, "/integrity/digest", Json("ab"), Resign::No), "Empreinte de finition absente."},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_brightfold_finish_review(c.doc).error(), c.want) << c.name;
  // The id is checked by prefix and length only.
  EXPECT_TRUE(validate_brightfold_finish_review(mutate(doc, "/review_id", Json("bfsfr-" + std::string(24, 'Z')))).ok());
}

}  // namespace
}  // namespace torvane
