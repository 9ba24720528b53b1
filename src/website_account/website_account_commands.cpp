// The account commands: the pairing credential on the main thread, every
// website call as its own task with its own client.
#include "website_account/account_client.hpp"
#include "website_account/desktop_auth.hpp"
#include "lib/registry.hpp"
#include "website_account/website_account.hpp"

namespace torvane {

// site is called at each command run rather than once, so every task works with its own endpoint
// value. register_website_account_commands supplies compiled_website.
void add_account_commands(Registry& r, std::function<WebsiteEndpoint()> site) {
  // Runs synchronously on the local file only. Not paired answers null, while an unreadable or
  // corrupt file answers an error.
  r.add(Mode::Sync, "get_desktop_auth", {Injected::App}, [](AppHandle& app) -> Result<Json> {
    TRY(std::optional<DesktopAuth> auth, read_desktop_auth(app.app_data_dir()));
    return auth ? to_json(*auth) : Json(nullptr);
  });

  // Only the local file is removed and the website is not contacted, so the token stays valid
  // there. revoke_desktop_auth does both steps.
  r.add(Mode::Sync, "clear_desktop_auth", {Injected::App}, [](AppHandle& app) -> Result<Json> {
    TRY_VOID(clear_desktop_auth(app.app_data_dir()));
    return Json(nullptr);
  });

  // Asks the website to revoke first, and removes the local file only if that succeeds.
  r.add(Mode::Async, "revoke_desktop_auth", {Injected::App},
        [site](AppHandle& app) { return revoke_desktop_auth(app.app_data_dir(), site()); });

  // The scan is optional and only provides the device name; without it, kDefaultDeviceName is
  // sent.
  r.add(
      Mode::Async, "start_pairing", {},
      [site](AppHandle&, std::optional<MachineScan> scan) { return start_pairing(site(), scan); },
      OptArg<MachineScan>{"scan"});

  // Answers without a token are returned unchanged for the caller to poll again; the credential is
  // written only when one arrives.
  r.add(
      Mode::Async, "claim_pairing", {Injected::App},
      [site](AppHandle& app, PairClaimRequest request) { return claim_pairing(app.app_data_dir(), site(), request); },
      Arg<PairClaimRequest>{"request"});

  r.add(
      Mode::Async, "check_compatibility", {},
      [site](AppHandle&, MachineScan scan) { return check_compatibility(site(), scan); }, Arg<MachineScan>{"scan"});

  // Authenticates with a pasted session cookie and needs no stored credential, so no app data is
  // injected.
  r.add(
      Mode::Async, "sync_desktop", {}, [site](AppHandle&, SyncRequest request) { return sync_desktop(site(), request); },
      Arg<SyncRequest>{"request"});

  r.add(
      Mode::Async, "sync_desktop_with_token", {Injected::App},
      [site](AppHandle& app, MachineScan scan) { return sync_desktop_with_token(app.app_data_dir(), site(), scan); },
      Arg<MachineScan>{"scan"});

  // Both requests of this command use the stored token. The optional proof is moved through to
  // sanitisation.
  r.add(
      Mode::Async, "sync_benchmark_with_token", {Injected::App},
      [site](AppHandle& app, MachineScan scan, BenchmarkResult benchmark, std::optional<Json> proof) {
        return sync_benchmark_with_token(app.app_data_dir(), site(), scan, benchmark, std::move(proof));
      },
      Arg<MachineScan>{"scan"}, Arg<BenchmarkResult>{"benchmark"}, OptArg<Json>{"proof"});

  // Machine identifiers are the website's non-negative integers.
  r.add(
      Mode::Async, "create_share_report_with_token", {Injected::App},
      [site](AppHandle& app, uint64_t machine_id) {
        // Each of these machine commands takes the stored token from app data, like the other
        // commands whose names end in _with_token.
        return create_share_report_with_token(app.app_data_dir(), site(), machine_id);
      },
      Arg<uint64_t>{"machineId"});

  r.add(
      Mode::Async, "revoke_machine_share_with_token", {Injected::App},
      [site](AppHandle& app, uint64_t machine_id) {
        return revoke_machine_share_with_token(app.app_data_dir(), site(), machine_id);
      },
      Arg<uint64_t>{"machineId"});

  r.add(
      Mode::Async, "delete_machine_with_token", {Injected::App},
      [site](AppHandle& app, uint64_t machine_id) {
        return delete_machine_with_token(app.app_data_dir(), site(), machine_id);
      },
      Arg<uint64_t>{"machineId"});

  r.add(Mode::Async, "fetch_desktop_updates_with_token", {Injected::App},
        [site](AppHandle& app) { return fetch_desktop_updates_with_token(app.app_data_dir(), site()); });

  // The Lorekiln text comes back as plain markdown and is wrapped as a JSON string so that this
  // command answers JSON like the others.
  r.add(
      Mode::Async, "fetch_desktop_lorekiln_with_token", {Injected::App},
      [site](AppHandle& app, uint64_t machine_id) -> Result<Json> {
        TRY(std::string markdown, fetch_desktop_lorekiln_with_token(app.app_data_dir(), site(), machine_id));
        return Json(std::move(markdown));
      },
      Arg<uint64_t>{"machineId"});

  r.add(
      Mode::Async, "send_feedback_with_token", {Injected::App},
      [site](AppHandle& app, FeedbackRequest request) {
        return send_feedback_with_token(app.app_data_dir(), site(), request);
      },
      Arg<FeedbackRequest>{"request"});

  // These two commands use no app data and no credential, only the endpoint.
  r.add(Mode::Async, "fetch_desktop_manifest", {}, [site](AppHandle&) { return fetch_desktop_manifest(site()); });

  r.add(Mode::Async, "fetch_content_signals", {}, [site](AppHandle&) { return fetch_content_signals(site()); });
}

// The shipped registration binds every command to the origin compiled into the build.
void register_website_account_commands(Registry& r) { add_account_commands(r, [] { return compiled_website(); }); }

}  // namespace torvane
