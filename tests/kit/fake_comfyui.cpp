#include "kit/fake_comfyui.hpp"

#include <algorithm>

#include "lib/util.hpp"

namespace torvane::testkit {

namespace {

// Slices the hex into the 8-4-4-4-rest layout, writing '4' and 'a' over the characters at
// positions 12 and 16. Those are the version and variant digits of a version-4 UUID.
std::string uuid4() {
  std::string h = random_hex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) + "-" + h.substr(20);
}

// Makes checkpoint names compare equal across separators: "sd\model.ckpt" matches "sd/model.ckpt".
std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

FakeResponse comfy_json_response(int status, const Json& body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = write_json(body);
  return r;
}

Json FakeComfyUI::default_system_stats() {
  return parse_json(R"({"system":{"os":"posix","ram_total":67108864000,"ram_free":51539607552,)"
                    R"("comfyui_version":"0.3.40","required_frontend_version":"1.21.7",)"
                    R"("python_version":"3.12.3 (main, Apr 10 2024, 05:33:47) [GCC 13.2.0]",)"
                    R"("pytorch_version":"2.7.1+cu128","embedded_python":false,)"
                    R"("argv":["main.py","--listen","127.0.0.1"]},)"
                    R"("devices":[{"name":"cuda:0 NVIDIA GeForce RTX 4070 : cudaMallocAsync","type":"cuda",)"
                    R"("index":0,"vram_total":12878086144,"vram_free":11811160064,)"
                    R"("torch_vram_total":0,"torch_vram_free":0}]})")
      .value();
}

FakeComfyUI::FakeComfyUI() : system_stats_(default_system_stats()) {
  auto handler = [this](const FakeRequest& request) { return respond(request); };
  server_.route("GET", "/system_stats", handler);
  server_.route("GET", "/models/checkpoints", handler);
  server_.route("GET", "/prompt", handler);
  server_.route("POST", "/prompt", handler);
  server_.route("POST", "/queue", handler);
}

void FakeComfyUI::set_system_stats(Json stats) {
  std::lock_guard lock(mutex_);
  system_stats_ = std::move(stats);
}

void FakeComfyUI::set_checkpoints(Json list) {
  std::lock_guard lock(mutex_);
  checkpoints_ = std::move(list);
}

void FakeComfyUI::set_queue_remaining(Json counter) {
  std::lock_guard lock(mutex_);
  queue_counter_ = std::move(counter);
}

void FakeComfyUI::push_prompt_id(std::string id) {
  std::lock_guard lock(mutex_);
  next_ids_.push_back(std::move(id));
}

void FakeComfyUI::script_history(std::vector<HistoryStep> steps) {
  std::lock_guard lock(mutex_);
  next_history_ = std::move(steps);
}

// An override takes precedence over built-in behaviour for that exact method and path, and it is
// returned by copy on every request. The route is added after mutex_ is released.
void FakeComfyUI::script(const std::string& method, const std::string& path, FakeResponse response) {
  {
    std::lock_guard lock(mutex_);
    scripted_[{method, path}] = std::move(response);
  }
  // Paths the fake does not serve itself (a history id, say) get a route too.
  server_.route(method, path, [this](const FakeRequest& request) { return respond(request); });
}

// Only the override goes away and the route stays. A path with no built-in handling then answers
// 404 through respond.
void FakeComfyUI::reset(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  scripted_.erase({method, path});
}

// Non-POST requests are skipped. An unparsable body becomes null, so each entry lines up with one
// POST in order.
std::vector<Json> FakeComfyUI::bodies_to(const std::string& path) const {
  std::vector<Json> out;
  for (const auto& r : server_.requests_to(path)) {
    if (r.method != "POST") continue;
    auto parsed = parse_json(r.body);
    out.push_back(parsed.ok() ? parsed.value() : Json(nullptr));
  }
  return out;
}

std::set<std::string> FakeComfyUI::queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

FakeResponse FakeComfyUI::respond(const FakeRequest& request) {
  {
    std::lock_guard lock(mutex_);
    auto it = scripted_.find({request.method, request.path});
    if (it != scripted_.end()) return it->second;
  }
  if (request.method == "GET" && request.path == "/system_stats") {
    std::lock_guard lock(mutex_);
    return comfy_json_response(200, system_stats_);
  }
  if (request.method == "GET" && request.path == "/models/checkpoints") {
    std::lock_guard lock(mutex_);
    return comfy_json_response(200, checkpoints_);
  }
  if (request.method == "GET" && request.path == "/prompt") {
    std::lock_guard lock(mutex_);
    Json exec = Json::object();
    // A null counter leaves queue_remaining out. A non-negative integer counter has the queued
    // prompts added to it: a counter of 2 with 3 prompts still queued answers 5. Any other value,
    // such as a negative number or a string, is echoed unchanged.
    if (!queue_counter_.is_null()) {
      exec["queue_remaining"] = queue_counter_;
      if (queue_counter_.is_number_integer() && queue_counter_.get<int64_t>() >= 0)
        exec["queue_remaining"] = queue_counter_.get<uint64_t>() + queued_.size();
    }
    Json body = Json::object();
    body["exec_info"] = std::move(exec);
    return comfy_json_response(200, body);
  }
  if (request.method == "POST" && request.path == "/prompt") return post_prompt(request);
  if (request.method == "POST" && request.path == "/queue") return queue(request);
  if (request.method == "GET" && request.path.rfind("/history/", 0) == 0)
    return history(request.path.substr(std::string("/history/").size()));
  return comfy_json_response(404, Json::object());
}

FakeResponse FakeComfyUI::post_prompt(const FakeRequest& request) {
  auto parsed = parse_json(request.body);
  // Unparsable bodies and non-object bodies get a 400 with an empty object. Only a missing or
  // non-object "prompt" gets the detailed error.
  if (!parsed.ok() || !parsed->is_object()) return comfy_json_response(400, Json::object());
  const Json* prompt = jsonread::member(*parsed, "prompt");
  if (!prompt || !prompt->is_object()) {
    return comfy_json_response(
        400, parse_json(R"({"error":{"type":"no_prompt","message":"No prompt provided","details":"No prompt provided",)"
                        R"("extra_info":{}},"node_errors":{}})")
                 .value());
  }
  // Like ComfyUI, refuse a loader whose checkpoint is not in the list.
  std::string ckpt;
  // When several loader nodes exist, the last one in iteration order decides ckpt. With none, ckpt
  // stays empty and passes only if the list holds an empty name.
  for (const auto& [id, node] : prompt->items()) {
    if (node.is_object() && node.value("class_type", std::string()) == "CheckpointLoaderSimple") {
      const Json* inputs = jsonread::member(node, "inputs");
      if (inputs && inputs->is_object()) ckpt = inputs->value("ckpt_name", std::string());
    }
  }
  std::lock_guard lock(mutex_);
  bool listed = false;
  // A checkpoint list that is not an array refuses every prompt.
  if (checkpoints_.is_array())
    for (const auto& name : checkpoints_)
      if (name.is_string() && slashes(name.get<std::string>()) == slashes(ckpt)) listed = true;
  if (!listed) {
    Json body = parse_json(R"({"error":{"type":"prompt_outputs_failed_validation",)"
                           R"("message":"Prompt outputs failed validation","details":"","extra_info":{}},)"
                           R"("node_errors":{"4":{"errors":[{"type":"value_not_in_list","message":"Value not in list",)"
                           R"("details":"","extra_info":{}}],"dependent_outputs":["9"],)"
                           R"("class_type":"CheckpointLoaderSimple"}}})")
                    .value();
    return comfy_json_response(400, body);
  }
  // Scripted ids are consumed first, then random ones are used. Reusing an id replaces the earlier
  // prompt's record.
  std::string id = next_ids_.empty() ? uuid4() : next_ids_.front();
  if (!next_ids_.empty()) next_ids_.pop_front();
  // The history script is copied at post time, so a later script_history call affects only prompts
  // posted after it.
  prompts_[id] = Prompt{next_history_, 0, false, false, false};
  queued_.insert(id);
  const std::string path = "/history/" + id;
  // The route is added from the server thread; the server's lock is free here.
  server_.route("GET", path, [this](const FakeRequest& r) { return respond(r); });
  Json answer = Json::object();
  answer["prompt_id"] = id;
  // Counts accepted prompts only; refused posts do not advance it.
  answer["number"] = number_++;
  answer["node_errors"] = Json::object();
  return comfy_json_response(200, answer);
}

FakeResponse FakeComfyUI::history(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = prompts_.find(id);
  // An unknown id answers exactly like a pending prompt.
  if (it == prompts_.end()) return comfy_json_response(200, Json::object());
  Prompt& p = it->second;
  // A prompt taken out of the queue never runs: no history entry appears.
  if (p.removed) return comfy_json_response(200, Json::object());
  // The read count picks the step, clamped to the last one. With script {Pending, Success}, read 0
  // is pending, read 1 succeeds, and every later read repeats the last step. An empty script stays
  // pending forever.
  HistoryStep step = p.steps.empty() ? HistoryStep::Pending : p.steps[std::min(p.reads, p.steps.size() - 1)];
  ++p.reads;
  // Once a terminal step has been served, the stored outcome is repeated whatever the script says.
  if (p.finished) step = p.succeeded ? HistoryStep::Success : HistoryStep::Error;
  // The connection is dropped and the prompt is not finished, so the next read moves on to the
  // next step.
  if (step == HistoryStep::Unreachable) {
    FakeResponse r;
    r.close_without_response = true;
    return r;
  }
  if (step == HistoryStep::Pending) return comfy_json_response(200, Json::object());
  // The first terminal read takes the prompt out of queued_, which lowers later queue_remaining
  // answers.
  p.finished = true;
  p.succeeded = step == HistoryStep::Success;
  queued_.erase(id);
  // ComfyUI records a failed execution as not completed, with "error".
  Json status = Json::object();
  status["status_str"] = p.succeeded ? "success" : "error";
  status["completed"] = p.succeeded;
  status["messages"] = Json::array({Json::array({"execution_start", {{"prompt_id", id}}})});
  Json entry = Json::object();
  entry["prompt"] = Json::array({0, id, Json::object(), Json::object(), Json::array({"9"})});
  entry["outputs"] = p.succeeded ? parse_json(R"({"9":{"images":[{"filename":"ComfyUI_temp_00001_.png",)"
                                              R"("subfolder":"","type":"temp"}]}})")
                                       .value()
                                 : Json::object();
  entry["status"] = std::move(status);
  entry["meta"] = Json::object();
  Json body = Json::object();
  body[id] = std::move(entry);
  return comfy_json_response(200, body);
}

FakeResponse FakeComfyUI::queue(const FakeRequest& request) {
  auto parsed = parse_json(request.body);
  std::lock_guard lock(mutex_);
  if (parsed.ok() && parsed->is_object()) {
    const Json* del = jsonread::member(*parsed, "delete");
    if (del && del->is_array())
      for (const auto& id : *del)
        if (id.is_string() && queued_.erase(id.get<std::string>()) > 0) prompts_[id.get<std::string>()].removed = true;
  }
  // Answers 200 with an empty body whatever was sent, even when the body is unparsable.
  FakeResponse r;
  r.status = 200;
  return r;
}

}  // namespace torvane::testkit
