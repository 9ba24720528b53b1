#pragma once
// Named commands from the page: the registry that routes each call to its
// handler, decodes camelCase argument keys in parameter order and answers
// every call exactly once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane {

enum class Mode {
  Sync,           // runs on the calling (GTK main) thread, answers before dispatch returns
  Async,          // runs as a task on the runtime
  SyncOffMain,    // "sync" to the page, but run on its own thread so the window stays live
};

enum class Injected { App, ActiveInstalls, BenchmarkTessaryState, ImageBenchmarkState, ImageModelLibraryState };

struct ArgMeta {
  std::string key;
  bool required;
  // What the argument's value is, down to the members of its records.
  jsonread::ValueShape (*shape)() = nullptr;
};

// The payload of one call: a JSON value, or raw bytes when the page posted a
// binary body (every argument read then fails with the bytes-payload text).
struct Payload {
  Json json = Json::object();
  bool bytes = false;
};

// The one-shot responder: resolve with a value or reject with a text.
using Responder = std::function<void(Result<Json>)>;

// Required and optional argument specifications.
template <class T>
struct Arg {
  std::string_view key;
  using type = T;
  static constexpr bool required = true;
};
template <class T>
struct OptArg {
  std::string_view key;
  using type = std::optional<T>;
  static constexpr bool required = false;
};

namespace detail {
Error bytes_payload_error(std::string_view command, std::string_view key);
Error missing_key_error(std::string_view command, std::string_view key);
Error invalid_args_error(std::string_view key, std::string_view command, const std::string& cause);

template <class T>
Result<T> decode_arg(const Payload& p, std::string_view command, const Arg<T>& spec) {
  if (p.bytes) return invalid_args_error(spec.key, command, bytes_payload_error(command, spec.key).message);
  const Json* m = p.json.is_object() ? jsonread::member(p.json, spec.key) : nullptr;
  if (!m) return invalid_args_error(spec.key, command, missing_key_error(command, spec.key).message);
  auto r = JsonDecode<T>::decode(*m);
  if (!r.ok()) return invalid_args_error(spec.key, command, r.error());
  return r;
}
template <class T>
Result<std::optional<T>> decode_arg(const Payload& p, std::string_view command, const OptArg<T>& spec) {
  if (p.bytes) return invalid_args_error(spec.key, command, bytes_payload_error(command, spec.key).message);
  const Json* m = p.json.is_object() ? jsonread::member(p.json, spec.key) : nullptr;
  if (!m || m->is_null()) return std::optional<T>{};
  auto r = JsonDecode<T>::decode(*m);
  if (!r.ok()) return invalid_args_error(spec.key, command, r.error());
  return std::optional<T>(std::move(r).value());
}
}  // namespace detail

struct CommandEntry {
  std::string name;
  Mode mode;
  std::vector<Injected> injected;
  std::vector<ArgMeta> args;
  // Decodes the arguments in order (stopping at the first failure) and runs
  // the handler on the current thread.
  std::function<Result<Json>(AppHandle&, const Payload&)> run;
  // Decodes the arguments as `run` does, with the same refusals, without
  // running the handler.
  std::function<Status(const Payload&)> check;
};

class Registry {
 public:
  // Register a command. The handler takes the application handle (injected
  // states are reached through app.states()) and the decoded arguments.
  template <class Handler, class... Specs>
  void add(Mode mode, std::string name, std::vector<Injected> injected, Handler handler, Specs... specs) {
    CommandEntry e;
    e.name = name;
    e.mode = mode;
    e.injected = std::move(injected);
    (e.args.push_back(
         ArgMeta{std::string(specs.key), Specs::required, &jsonread::ValueShapeOf<typename Specs::type>::get}),
     ...);
    e.run = [name, handler = std::move(handler), specs...](AppHandle& app, const Payload& p) -> Result<Json> {
      return step(app, p, name, handler, std::tuple<>{}, specs...);
    };
    e.check = [name, specs...](const Payload& p) -> Status { return check_args(p, name, specs...); };
    insert(std::move(e));
  }

  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  template <class Handler, class Tuple>
  static Result<Json> step(AppHandle& app, const Payload&, const std::string&, const Handler& h, Tuple&& done) {
    return std::apply([&](auto&&... a) { return h(app, std::move(a)...); }, std::move(done));
  }
  template <class Handler, class Tuple, class Spec, class... Rest>
  static Result<Json> step(AppHandle& app, const Payload& p, const std::string& name, const Handler& h,
                           Tuple&& done, const Spec& spec, const Rest&... rest) {
    auto r = detail::decode_arg(p, name, spec);
    if (!r.ok()) return std::move(r).take_error();
    return step(app, p, name, h, std::tuple_cat(std::move(done), std::make_tuple(std::move(r).value())), rest...);
  }

  static Status check_args(const Payload&, const std::string&) { return {}; }
  template <class Spec, class... Rest>
  static Status check_args(const Payload& p, const std::string& name, const Spec& spec, const Rest&... rest) {
    auto r = detail::decode_arg(p, name, spec);
    if (!r.ok()) return std::move(r).take_error();
    return check_args(p, name, rest...);
  }

  // Lookup by string_view without building a std::string on every call.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void insert(CommandEntry e);
  std::vector<CommandEntry> entries_;
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;
};

// The program's registry with every subsystem's commands, built once.
const Registry& command_registry();

// Each subsystem folder adds its commands through its own
// register_<folder>_commands(Registry&); src/command_list.cpp calls them in
// the order of the command table.

// Dispatch one call. Returns false when the name is unknown (the caller then
// rejects with unknown_command_error). Sync commands are answered before this
// returns; async ones answer later from a runtime thread (the responder must
// marshal to the UI thread itself).
bool dispatch(const Registry& registry, AppHandle& app, std::string_view name, Payload payload, Responder respond);
std::string unknown_command_error(std::string_view name);

}  // namespace torvane
