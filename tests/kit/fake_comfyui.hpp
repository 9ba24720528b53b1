#pragma once
// A fake of a local ComfyUI's HTTP API for tests, on the in-process fake HTTP
// server (127.0.0.1, OS-chosen port), answering as ComfyUI does:
//   GET  /system_stats        {"system": {...}, "devices": [...]}
//   GET  /models/checkpoints  the checkpoint file names
//   GET  /prompt              {"exec_info": {"queue_remaining": n}}
//   POST /prompt              validates the graph's checkpoint against the list;
//                             {"prompt_id", "number", "node_errors"} or 400
//   GET  /history/{id}        {} until the prompt finishes, then its entry
//                             with "status": {"status_str", "completed", ...}
//   POST /queue               {"delete": [ids]} removes waiting prompts; empty 200
// A prompt waits in the queue (and counts in queue_remaining) until its
// history shows it finished. How each prompt's history reads is scripted as
// a sequence of steps; any path can be replaced by a fixed answer.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/fake_http_server.hpp"
#include "lib/json.hpp"

namespace torvane::testkit {

enum class HistoryStep {
  Pending,      // {} : not finished yet
  Success,      // completed, status_str "success"
  Error,        // completed, status_str "error"
  Unreachable,  // the connection closes without an answer
};

class FakeComfyUI {
 public:
  FakeComfyUI();

  uint16_t port() const { return server_.port(); }
  FakeHttpServer& server() { return server_; }

  // A realistic "/system_stats" of an NVIDIA machine (ComfyUI 0.3.40).
  static Json default_system_stats();

  void set_system_stats(Json stats);
  void set_checkpoints(Json list);
  // The counter of work queued outside our prompts; a Json so tests can
  // give -1, 2.0 or null (null: the member is left out).
  void set_queue_remaining(Json counter);
  // Ids given to the next accepted prompts, in order (then generated uuids).
  void push_prompt_id(std::string id);
  // How the history of the next accepted prompts reads, one step per read;
  // the last step repeats. Default: Success at the first read.
  void script_history(std::vector<HistoryStep> steps);

  // A fixed answer for that method and path instead of the generated one.
  void script(const std::string& method, const std::string& path, FakeResponse response);
  void reset(const std::string& method, const std::string& path);

  std::vector<FakeRequest> requests() const { return server_.requests(); }
  std::vector<FakeRequest> requests_to(const std::string& path) const { return server_.requests_to(path); }
  // The JSON bodies received by POST on that path (null when not JSON).
  std::vector<Json> bodies_to(const std::string& path) const;
  // Prompt ids still waiting in the queue.
  std::set<std::string> queued() const;

 private:
  FakeResponse respond(const FakeRequest& request);
  FakeResponse post_prompt(const FakeRequest& request);
  FakeResponse history(const std::string& id);
  FakeResponse queue(const FakeRequest& request);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  Json system_stats_;
  Json checkpoints_ = Json::array();
  Json queue_counter_ = 0;
  std::deque<std::string> next_ids_;
  std::vector<HistoryStep> next_history_{HistoryStep::Success};
  uint64_t number_ = 0;
  struct Prompt {
    std::vector<HistoryStep> steps;
    size_t reads = 0;
    bool finished = false;
    bool succeeded = false;
    bool removed = false;
  };
  std::map<std::string, Prompt> prompts_;
  std::set<std::string> queued_;
  std::map<std::pair<std::string, std::string>, FakeResponse> scripted_;
};

// A JSON answer as ComfyUI's server writes it.
FakeResponse comfy_json_response(int status, const Json& body);

}  // namespace torvane::testkit
