// The lane's seven commands as the interface calls them.
#include "local_action_lane/local_action_lane.hpp"

namespace torvane {

// Async commands receive the injected AppHandle and a "request" argument parsed into the lane's
// request type; sync commands ignore the handle. Each handler returns the lane function's Result
// unchanged, so its error messages reach the interface as they are.
void register_local_action_lane_commands(Registry& r) {
  namespace lane = local_action_lane;
  r.add(
      Mode::Async, "start_local_action_lane", {Injected::App},
      [](AppHandle& app, lane::StartLocalActionLaneRequest request) -> Result<Json> {
        return lane::start_local_action_lane(app, std::move(request));
      },
      Arg<lane::StartLocalActionLaneRequest>{"request"});

  r.add(Mode::Sync, "get_local_action_lane_status", {}, [](AppHandle&) -> Result<Json> {
    return lane::status_snapshot();
  });

  r.add(Mode::Sync, "stop_local_action_lane", {}, [](AppHandle&) -> Result<Json> {
    // If the lane cannot be stopped, TRY_VOID returns that error and no snapshot is taken; on
    // success the snapshot shows the state after stopping.
    TRY_VOID(lane::stop_current_lane_if_idle());
    return lane::status_snapshot();
  });

  r.add(Mode::Sync, "list_local_action_requests", {}, [](AppHandle&) -> Result<Json> {
    // The request views come back as a vector and are moved one by one into a JSON array,
    // preserving their order.
    TRY(std::vector<Json> views, lane::list_local_action_requests());
    Json out = Json::array();
    for (auto& v : views) out.push_back(std::move(v));
    return out;
  });

  r.add(
      Mode::Async, "request_native_local_action_approval", {Injected::App},
      [](AppHandle& app, lane::ApproveLocalActionRequest request) -> Result<Json> {
        // The approval, rejection and execution commands all go through a native dialog first,
        // with the lane checks repeated after the user answers.
        return lane::request_native_local_action_approval(app, request);
      },
      Arg<lane::ApproveLocalActionRequest>{"request"});

  r.add(
      Mode::Async, "request_native_local_action_rejection", {Injected::App},
      [](AppHandle& app, lane::RejectLocalActionRequest request) -> Result<Json> {
        return lane::request_native_local_action_rejection(app, request);
      },
      Arg<lane::RejectLocalActionRequest>{"request"});

  r.add(
      Mode::Async, "request_native_local_action_execution", {Injected::App},
      [](AppHandle& app, lane::ExecuteLocalActionRequest request) -> Result<Json> {
        return lane::request_native_local_action_execution(app, request);
      },
      Arg<lane::ExecuteLocalActionRequest>{"request"});
}

}  // namespace torvane
