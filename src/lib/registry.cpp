#include "lib/registry.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "lib/runtime.hpp"

namespace torvane {

namespace detail {

Error bytes_payload_error(std::string_view command, std::string_view key) {
  std::string m = "command ";
  m.append(command).append(" expected a value for key ").append(key);
  m.append(" but the IPC call used a bytes payload");
  return Error{std::move(m)};
}

Error missing_key_error(std::string_view command, std::string_view key) {
  std::string m = "command ";
  m.append(command).append(" missing required key ").append(key);
  return Error{std::move(m)};
}

Error invalid_args_error(std::string_view key, std::string_view command, const std::string& cause) {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return Error{std::move(m)};
}

}  // namespace detail

void Registry::insert(CommandEntry e) {
  if (index_.find(std::string_view(e.name)) != index_.end()) {
    // Two handlers under one name is a defect of the program itself, caught
    // by the command-table tests; going on would route calls arbitrarily.
    std::fprintf(stderr, "duplicate command registered: %s\n", e.name.c_str());
    std::abort();
  }
  index_.emplace(e.name, entries_.size());
  entries_.push_back(std::move(e));
}

const CommandEntry* Registry::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::string unknown_command_error(std::string_view name) {
  std::string m = "Command ";
  m.append(name).append(" not found");
  return m;
}

namespace {

using Runner = std::function<Result<Json>(AppHandle&, const Payload&)>;

// Runs a handler so that nothing it throws escapes into the event loop or a
// pool thread: an exception becomes the call's rejection.
Result<Json> run_guarded(const Runner& run, const std::string& name, AppHandle& app, const Payload& payload) {
  try {
    return run(app, payload);
  } catch (const std::exception& e) {
    return err("Erreur interne dans la commande " + name + ": " + e.what());
  } catch (...) {
    return err("Erreur interne dans la commande " + name + ".");
  }
}

// Everything a call needs once it leaves the dispatching thread. The handler
// is copied so the call does not depend on the registry's lifetime.
struct DeferredCall {
  Runner run;
  std::string name;
  AppHandle* app;
  Payload payload;
  Responder respond;

  void operator()() { respond(run_guarded(run, name, *app, payload)); }
};

}  // namespace

bool dispatch(const Registry& registry, AppHandle& app, std::string_view name, Payload payload, Responder respond) {
  const CommandEntry* entry = registry.find(name);
  if (!entry) return false;

  if (entry->mode == Mode::Sync) {
    respond(run_guarded(entry->run, entry->name, app, payload));
    return true;
  }

  auto call = std::make_shared<DeferredCall>(
      DeferredCall{entry->run, entry->name, &app, std::move(payload), std::move(respond)});
  try {
    if (entry->mode == Mode::Async) {
      Runtime::instance().spawn([call] { (*call)(); });
    } else {
      std::thread([call] {
        pthread_setname_np(pthread_self(), "torvane-command");
        (*call)();
      }).detach();
    }
  } catch (const std::exception& e) {
    call->respond(err("Impossible de demarrer la commande " + call->name + ": " + e.what()));
  }
  return true;
}

}  // namespace torvane
