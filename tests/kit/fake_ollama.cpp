/*
 * Serves a fake model runtime's HTTP API on a FakeHttpServer. install_routes sends every method on
 * the show, chat, ps and tags paths to respond(). respond() returns that path's scripted answer if
 * one is set; otherwise it builds one in generate() from the model list and applies the path's
 * tweak. Models, tweaks, scripts and the optional store file share one mutex, because handlers run
 * on the server thread while tests edit models. When a store file is set, only models named on one
 * of its lines are visible, so a fake CLI reading the same file and this server agree on what is
 * installed.
 */
#include "kit/fake_ollama.hpp"

#include <fstream>
#include <sstream>

#include "kit/fake_path.hpp"

namespace torvane::testkit {

namespace {

// Fixed timestamps keep every answer byte-for-byte the same across runs.
constexpr const char* kCreatedAt = "2026-09-13T14:20:00.000000000Z";
constexpr const char* kExpiresAt = "2026-09-13T14:22:00.000000000Z";

std::string digest_of(const std::string& name) {
  // Stable, 64 hex digits, different per model.
  std::string out;
  // A 64-bit hash is folded over the name, then written out 4 bits per digit while rotating right
  // by 4. After each 16 digits the state is multiplied again so the four groups differ. Equal
  // names always give equal digests.
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
  static const char* kHex = "0123456789abcdef";
  for (int i = 0; i < 64; ++i) {
    out += kHex[h & 0xF];
    h = (h >> 4) | (h << 60);
    if (i % 16 == 15) h *= 1099511628211ULL;
  }
  return out;
}

// Parameter size and quantization are the same fixed strings for every model.
Json details_of(const FakeOllamaModel& m) {
  Json d = Json::object();
  d["parent_model"] = "";
  d["format"] = m.format;
  d["family"] = m.family;
  d["families"] = Json::array({m.family});
  d["parameter_size"] = "3.2B";
  d["quantization_level"] = "Q4_K_M";
  return d;
}

// A body that is not JSON, or is JSON but not an object, yields nothing, which generate() answers
// with 400.
std::optional<Json> parse_body(const FakeRequest& request) {
  auto parsed = parse_json(request.body);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  return parsed.value();
}

std::string requested_model(const Json& body) {
  // "model" takes precedence over "name"; a missing or non-string value gives the empty string,
  // which generate() refuses with 400.
  for (const char* key : {"model", "name"}) {
    const Json* v = jsonread::member(body, key);
    if (v && v->is_string()) return v->get<std::string>();
  }
  return "";
}

}  // namespace

FakeResponse ollama_json_response(int status, const Json& body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = write_json(body);
  return r;
}

// The throwaway server only supplies an OS-chosen port; once it is stopped, nothing listens at the
// returned URL.
std::string unused_base_url() {
  FakeHttpServer server;
  const std::string url = server.url();
  server.stop();
  return url;
}

void add_fake_ollama_cli(FakePath& path) {
  // Reads the fake CLI script from the fakes directory set at build time and installs it under the
  // name the tests call.
  std::ifstream in(std::string(TORVANE_FAKES_DIR) + "/ollama_http/ollama");
  std::stringstream script;
  script << in.rdbuf();
  path.add("ollama", script.str());
}

FakeOllama::FakeOllama() { install_routes(); }
FakeOllama::FakeOllama(uint16_t port) : server_(port) { install_routes(); }
// Stopping the server first ends its thread, so no handler that captured this runs while members
// are destroyed.
FakeOllama::~FakeOllama() { server_.stop(); }

void FakeOllama::install_routes() {
  for (const char* path : {"/api/show", "/api/chat", "/api/ps", "/api/tags"}) {
    const std::string p = path;
    // Each route captures its own copy of the path, so respond() knows which endpoint was hit
    // whatever the method.
    server_.route("*", p, [this, p](const FakeRequest& request) { return respond(p, request); });
  }
}

void FakeOllama::add_model(FakeOllamaModel model) {
  std::lock_guard lock(mutex_);
  models_.push_back(std::move(model));
}

// Every model with that name is edited, so duplicate entries change together.
void FakeOllama::update_model(const std::string& name, const std::function<void(FakeOllamaModel&)>& edit) {
  std::lock_guard lock(mutex_);
  for (auto& m : models_)
    if (m.name == name) edit(m);
}

void FakeOllama::share_store_with_cli(std::filesystem::path models_file) {
  std::lock_guard lock(mutex_);
  store_ = std::move(models_file);
}

// Callers hold mutex_. With no store file every model is visible. Otherwise the file is read again
// on each call, and a name counts only if a line equals it after trailing CR and spaces are
// stripped; an unreadable file hides every model.
bool FakeOllama::outside_store(const std::string& name) const {
  if (!store_) return false;
  std::ifstream in(*store_);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line == name) return false;
  }
  return true;
}

void FakeOllama::tweak(const std::string& path, Tweak tweak) {
  std::lock_guard lock(mutex_);
  // A later tweak for the same path replaces the earlier one.
  tweaks_[path] = std::move(tweak);
}

void FakeOllama::script(const std::string& path, FakeResponse response) {
  std::lock_guard lock(mutex_);
  scripted_[path] = std::move(response);
}

void FakeOllama::reset(const std::string& path) {
  std::lock_guard lock(mutex_);
  tweaks_.erase(path);
  scripted_.erase(path);
}

std::vector<Json> FakeOllama::bodies_to(const std::string& path) const {
  std::vector<Json> out;
  for (const auto& r : server_.requests_to(path)) {
    auto parsed = parse_json(r.body);
    // Non-JSON bodies become null, so the indexes line up with requests_to(path).
    out.push_back(parsed.ok() ? parsed.value() : Json(nullptr));
  }
  return out;
}

Json FakeOllama::show_answer(const FakeOllamaModel& m) const {
  Json info = Json::object();
  info["general.architecture"] = m.architecture.value_or(m.family);
  info["general.parameter_count"] = 3212749888ULL;
  info["general.quantization_version"] = 2;
  Json a = Json::object();
  a["license"] = "LLAMA 3.2 COMMUNITY LICENSE AGREEMENT";
  a["modelfile"] = "FROM " + m.name;
  a["parameters"] = "stop \"<|eot_id|>\"";
  a["template"] = "{{ .Prompt }}";
  a["details"] = details_of(m);
  a["model_info"] = info;
  a["capabilities"] = m.capabilities;
  a["modified_at"] = kCreatedAt;
  // Remote fields appear only when the model sets them, so tests can cover answers without them.
  if (m.remote_host) a["remote_host"] = *m.remote_host;
  if (m.remote_model) a["remote_model"] = *m.remote_model;
  return a;
}

Json FakeOllama::chat_answer(const FakeOllamaModel& m) const {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = m.content;
  if (!m.thinking.empty()) message["thinking"] = m.thinking;
  Json a = Json::object();
  a["model"] = m.name;
  a["created_at"] = kCreatedAt;
  a["message"] = message;
  // done_reason is written only when done is true.
  if (m.done) a["done_reason"] = m.done_reason;
  a["done"] = m.done;
  a["total_duration"] = m.total_duration_ns;
  a["load_duration"] = m.load_duration_ns;
  a["prompt_eval_count"] = m.prompt_eval_count;
  a["prompt_eval_duration"] = m.prompt_eval_duration_ns;
  a["eval_count"] = m.eval_count;
  a["eval_duration"] = m.eval_duration_ns;
  return a;
}

Json FakeOllama::tags_answer() const {
  std::lock_guard lock(mutex_);
  Json models = Json::array();
  for (const auto& m : models_) {
    if (outside_store(m.name)) continue;
    Json e = Json::object();
    // ModelOnly leaves out "name", NameOnly leaves out "model", and any other value keeps both
    // keys.
    if (m.tags_entry != FakeOllamaModel::TagsEntry::ModelOnly) e["name"] = m.name;
    if (m.tags_entry != FakeOllamaModel::TagsEntry::NameOnly) e["model"] = m.name;
    e["size"] = m.size;
    e["details"] = Json{{"format", m.format}, {"family", m.family}};
    models.push_back(e);
  }
  return Json{{"models", models}};
}

Json FakeOllama::ps_answer() const {
  Json list = Json::array();
  std::lock_guard lock(mutex_);
  for (const auto& m : models_) {
    if (!m.loaded || outside_store(m.name)) continue;
    Json e = Json::object();
    e["name"] = m.name;
    e["model"] = m.name;
    e["size"] = m.size;
    e["digest"] = digest_of(m.name);
    e["details"] = details_of(m);
    e["expires_at"] = kExpiresAt;
    e["size_vram"] = m.size_vram;
    e["context_length"] = 4096;
    if (m.remote_host) e["remote_host"] = *m.remote_host;
    if (m.remote_model) e["remote_model"] = *m.remote_model;
    list.push_back(std::move(e));
  }
  Json a = Json::object();
  a["models"] = std::move(list);
  return a;
}

FakeResponse FakeOllama::respond(const std::string& path, const FakeRequest& request) {
  Tweak tweak;
  {
    std::lock_guard lock(mutex_);
    // A scripted answer is returned as is, skipping method and body checks and any tweak. The
    // tweak is copied so it runs after the lock is released.
    if (auto it = scripted_.find(path); it != scripted_.end()) return it->second;
    if (auto it = tweaks_.find(path); it != tweaks_.end()) tweak = it->second;
  }
  FakeResponse response = generate(path, request);
  if (tweak) tweak(response);
  return response;
}

FakeResponse FakeOllama::generate(const std::string& path, const FakeRequest& request) {
  auto error = [](int status, const std::string& text) {
    Json e = Json::object();
    e["error"] = text;
    return ollama_json_response(status, e);
  };

  if (path == "/api/ps") {
    // ps and tags accept only GET; every other path falls through to the POST-only checks below.
    if (request.method != "GET") return error(405, "method not allowed");
    return ollama_json_response(200, ps_answer());
  }
  if (path == "/api/tags") {
    if (request.method != "GET") return error(405, "method not allowed");
    return ollama_json_response(200, tags_answer());
  }
  if (request.method != "POST") return error(405, "method not allowed");
  auto body = parse_body(request);
  if (!body) return error(400, "invalid character looking for beginning of value");
  const std::string name = requested_model(*body);
  if (name.empty()) return error(400, "model is required");

  std::optional<FakeOllamaModel> model;
  {
    // The model is copied under the lock, so the answer comes from a snapshot; with duplicate
    // names the last matching entry wins.
    std::lock_guard lock(mutex_);
    for (const auto& m : models_)
      if (m.name == name && !outside_store(m.name)) model = m;
  }

  if (path == "/api/show") {
    if (!model) return error(404, "model '" + name + "' not found");
    return ollama_json_response(200, show_answer(*model));
  }

  // /api/chat
  if (!model) return error(404, "model \"" + name + "\" not found, try pulling it first");
  const Json* messages = jsonread::member(*body, "messages");
  // messages may be absent; only a present value that is not an array is refused.
  if (messages && !messages->is_array()) return error(400, "json: cannot unmarshal messages");
  // A chat marks the model loaded, so it shows up in later ps answers; this answer still uses the
  // snapshot taken before.
  update_model(name, [](FakeOllamaModel& m) { m.loaded = true; });
  const Json answer = chat_answer(*model);
  const Json* stream = jsonread::member(*body, "stream");
  // Only an explicit false boolean turns streaming off; a missing or non-boolean "stream" streams.
  if (stream && stream->is_boolean() && !stream->get<bool>()) return ollama_json_response(200, answer);

  // Streaming is the runtime's default: one JSON object per line, the last
  // one carrying the counters.
  FakeResponse r;
  r.status = 200;
  r.headers = {{"Content-Type", "application/x-ndjson"}};
  Json piece = Json::object();
  piece["model"] = model->name;
  piece["created_at"] = kCreatedAt;
  piece["message"] = {{"role", "assistant"}, {"content", model->content}};
  piece["done"] = false;
  Json last = answer;
  last["message"]["content"] = "";
  // Two NDJSON lines are sent as HTTP chunks: first the whole content with done false, then the
  // full answer with empty content carrying the done flag and counters.
  r.chunks = {write_json(piece) + "\n", write_json(last) + "\n"};
  r.chunked = true;
  return r;
}

}  // namespace torvane::testkit
