#pragma once
// A populated evidence ledger written by its real producers: a local action
// lane started through the dispatcher, one model install refused by the
// person and one report export approved and run, each receipt appended to the
// ledger by the lane itself. The lane's clock and the ledger's are pinned to
// `now_ms`; the lane is stopped at the end.
#include <gtest/gtest.h>

#include <cstdint>

#include "evidence_ledger/evidence_ledger.hpp"
#include "kit/fake_app.hpp"
#include "local_action_lane/local_action_lane.hpp"

namespace torvane::testkit {

struct LaneReceipts {
  Json rejection;  // the answer of request_native_local_action_rejection
  Json execution;  // the answer of request_native_local_action_execution
};

inline LaneReceipts record_lane_receipts(FakeApp& app, uint64_t now_ms) {
  namespace lane = local_action_lane;
  LaneReceipts out;
  lane::set_lane_clock_for_test([now_ms] { return now_ms; });
  evidence_ledger::set_clock_for_test([now_ms] { return now_ms; });
  const Json start = {
      {"schema", "veltrano.local_action_lane_start.v0"},
      {"client", {{"id", "codex-cli"}, {"label", "Codex"}}},
      {"allowed_models", Json::array({{{"model", "qwen3:8b"}, {"runtime", "native"}, {"installed", false}}})},
      {"export_snapshot",
       {{"format", "markdown"}, {"filename", "rapport.md"}, {"destination", "app_data"}, {"content", "# Rapport\n"}}},
      {"ttl_seconds", 600}};
  app.push_dialog_answer(true);
  auto started = app.call("start_local_action_lane", {{"request", start}});
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  if (started.ok()) {
    const std::string session = (*started)["session_id"];
    auto install = lane::prepare_action(session, "veltrano_prepare_model_install",
                                        {{"model", "qwen3:8b"}, {"runtime", "native"}});
    auto report = lane::prepare_action(session, "veltrano_prepare_report_export", Json::object());
    EXPECT_TRUE(install.ok() && report.ok());
    if (install.ok() && report.ok()) {
      auto decision = [&](const char* command, const char* schema, const Json& view) {
        app.push_dialog_answer(true);
        auto r = app.call(command, {{"request",
                                     {{"schema", schema},
                                      {"request_id", view["request_id"]},
                                      {"plan_sha256", view["plan_sha256"]}}}});
        EXPECT_TRUE(r.ok()) << command << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? *r : Json();
      };
      out.rejection =
          decision("request_native_local_action_rejection", "veltrano.local_action_rejection.v1", *install);
      decision("request_native_local_action_approval", "veltrano.local_action_approval.v1", *report);
      out.execution = decision("request_native_local_action_execution",
                               "veltrano.local_action_execution_confirmation.v1", *report);
    }
  }
  (void)lane::stop_current_lane();
  lane::set_lane_clock_for_test(nullptr);
  evidence_ledger::set_clock_for_test(nullptr);
  return out;
}

}  // namespace torvane::testkit
