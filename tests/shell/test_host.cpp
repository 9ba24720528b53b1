// Test host: the real shell (same sources, same window, scheme and bridge)
// with a few test-only commands, driven by a scenario that runs scripts in
// the real page and inspects the native side. It prints one line
// "RESULT <json>" with what it observed; the e2e test judges it.
//
//   torvane_shell_test_host bridge | dialog | storage-write <value> |
//                           storage-read | bench <n> | screenshot <png> |
//                           mode [advanced|essential] | fail-context
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "e2e_host_support.hpp"
#include "lib/confirm.hpp"
#include "lib/registry.hpp"

using torvane::Json;
using namespace torvane::shell;
using namespace torvane::e2e_host;

namespace {

// The localStorage key shared by the storage-write and storage-read scenarios. Since both use the
// same key, a value written by one host run can be read back by a later run.
constexpr const char* kProbeKey = "veltrano.localTorvane.e2eProbe.v1";

// ---- scenarios ----

Json scenario_bridge() {
  // Each entry of r records one probe of the page-to-native bridge. The e2e test judges the
  // values.
  Json r;
  // A valid command gives the baseline. The next three probe an unknown name, a name differing
  // only in case, and one with a trailing space, which shows whether command lookup is exact.
  r["build_info"] = page_eval("return await window.__TORVANE__.invoke('get_app_build_info');");
  r["unknown"] = page_eval("return await window.__TORVANE__.invoke('no_such_command', {});");
  r["unknown_case"] = page_eval("return await window.__TORVANE__.invoke('Get_app_build_info');");
  r["unknown_blank"] = page_eval("return await window.__TORVANE__.invoke('get_app_build_info ');");
  // The listener logs every event and the promise resolution in arrival order. After un(), the
  // second call's events with tag 'after-unlisten' must not appear in the log.
  r["events_async"] = page_eval(R"JS(
    const log = [];
    const un = await window.__TORVANE__.listen('torvane-test', (e) => log.push({event: e.event, payload: e.payload}));
    const p = window.__TORVANE__.invoke('test_emit_three', {tag: 'async'}).then((v) => log.push({resolved: v}));
    await p;
    un();
    await window.__TORVANE__.invoke('test_emit_three', {tag: 'after-unlisten'});
    return log;)JS");
  // A synchronous command emits its three events before returning, so the log shows whether events
  // reach the page before 'resolved'.
  r["events_sync"] = page_eval(R"JS(
    const log = [];
    const un = await window.__TORVANE__.listen('torvane-test', (e) => log.push(e.payload.seq));
    await window.__TORVANE__.invoke('test_emit_sync', {}).then((v) => log.push('resolved'));
    un();
    return log;)JS");
  // Nested JSON with a U+2028 character must come back unchanged. The extra argument checks how
  // unexpected keys are treated.
  r["echo"] = page_eval(
      "return await window.__TORVANE__.invoke('test_echo', {value: {a: [1, 2.5, 'x\\u2028'], b: null, c: true}, "
      "extra: 1});");
  // Probes the required "value" argument being absent, then arguments given as a typed array
  // instead of an object.
  r["echo_missing"] = page_eval("return await window.__TORVANE__.invoke('test_echo', {});");
  r["echo_bytes"] = page_eval("return await window.__TORVANE__.invoke('test_echo', new Uint8Array([1, 2, 3]));");
  // test_fail returns an error result, while test_throw throws. The throw case records how the
  // promise settles and then calls test_echo to show the bridge still answers.
  r["failing"] = page_eval("return await window.__TORVANE__.invoke('test_fail', {});");
  r["throwing"] = page_eval(
      "const first = await window.__TORVANE__.invoke('test_throw', {}).then(() => 'resolved', (e) => typeof e);"
      "return [first, await window.__TORVANE__.invoke('test_echo', {value: 'alive'})];");
  // Checks that the bridge object is frozen and cannot be replaced. It also checks that a subframe
  // gets neither the bridge nor the message channel, and records the secure context, crypto.subtle
  // and the page's origin.
  r["page_world"] = page_eval(R"JS(
    const b = window.__TORVANE__;
    let replaced = false;
    try { window.__TORVANE__ = {}; replaced = window.__TORVANE__ !== b; } catch (e) { replaced = window.__TORVANE__ !== b; }
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>x</p>';
    document.body.appendChild(frame);
    await new Promise((res) => frame.addEventListener('load', res, {once: true}));
    const sub = frame.contentWindow;
    return {
      channel_in_page_world: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvane),
      bridge_frozen: Object.isFrozen(b),
      bridge_replaced: replaced,
      keys: Object.keys(b).sort(),
      subframe_has_bridge: typeof sub.__TORVANE__ !== 'undefined',
      subframe_has_channel: !!(sub.webkit && sub.webkit.messageHandlers && sub.webkit.messageHandlers.torvane),
      secure_context: window.isSecureContext,
      has_subtle: !!(window.crypto && window.crypto.subtle),
      origin: location.origin,
      href: location.href,
    };)JS");
  // Fetches through the app's scheme, recording status, content type, CSP and length, or the
  // error. The cases are real files, a missing file, a path climbing above the root, and the root
  // itself.
  r["fetches"] = page_eval(R"JS(
    const one = async (path) => {
      try {
        const res = await fetch(path);
        const body = await res.text();
        return {status: res.status, type: res.headers.get('content-type'), csp: res.headers.get('content-security-policy'), length: body.length};
      } catch (e) { return {error: String(e && e.message || e)}; }
    };
    return {
      index: await one('./index.html'),
      app: await one('./app.js'),
      styles: await one('./styles.css'),
      missing: await one('./no-such-file.js'),
      traversal: await one('./../../etc/passwd'),
      root: await one('/'),
    };)JS");
  // The policy the page runs under: no eval, no inline script (the hash
  // sources switch 'unsafe-inline' off), no connection outside 'self' and the
  // website origin.
  r["policy"] = page_eval(R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    let evalBlocked = false;
    try { eval('1'); } catch (e) { evalBlocked = true; }
    let connectBlocked = false;
    try { await fetch('http://127.0.0.1:9/'); } catch (e) { connectBlocked = true; }
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    await new Promise((res) => setTimeout(res, 200));
    return {eval_blocked: evalBlocked, connect_blocked: connectBlocked, inline_ran: !!window.__inlineRan,
            violations: Array.from(new Set(violations)).sort()};)JS");
  // Navigation away from the app: refused (the target is a closed loopback port).
  r["navigation"] = page_eval(R"JS(
    const before = location.href;
    const opened = window.open('http://127.0.0.1:9/', '_blank');
    const frame = document.createElement('iframe');
    frame.src = 'http://127.0.0.1:9/';
    document.body.appendChild(frame);
    const a = document.createElement('a');
    a.href = 'http://127.0.0.1:9/link';
    document.body.appendChild(a);
    a.click();
    location.href = 'http://127.0.0.1:9/';
    await new Promise((res) => setTimeout(res, 800));
    let frameUrl;
    try { frameUrl = frame.contentWindow.location.href; } catch (e) { frameUrl = 'cross-origin:' + e.name; }
    return {before, after: location.href, window_open: opened === null ? null : 'window', frame_url: frameUrl,
            bridge_still_works: typeof (await window.__TORVANE__.invoke('test_echo', {value: 7})) === 'number'};)JS");
  // A generated file offered for download (a same-origin blob) is saved.
  page_value(R"JS(
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['# Note e2e\n'], {type: 'text/markdown'}));
    a.download = 'veltrano-e2e-note.md';
    document.body.appendChild(a);
    a.click();
    return null;)JS");
  // Polls for the saved download up to 100 times with 50 ms between rounds, about 5 s in all. The
  // whole HOME tree is searched because the save folder is not fixed here.
  Json download = nullptr;
  const char* home = std::getenv("HOME");
  for (int i = 0; home && i < 100 && download.is_null(); ++i) {
    // The error_code overloads end the walk on an unreadable directory instead of throwing, and
    // the next round retries.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "veltrano-e2e-note.md") {
        std::ifstream in(it->path());
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The path is made relative to HOME so the result does not depend on the temporary home's
        // location.
        download = Json{{"path", std::filesystem::relative(it->path(), home).string()}, {"content", content}};
      }
    if (download.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  r["download"] = download;
  // GTK and WebKit calls go through on_main so they run on the main thread while this scenario
  // runs elsewhere.
  r["view_uri"] = on_main([] { return std::string(webkit_web_view_get_uri(host().view)); });
  // Counts visible top-level windows. An extra one would mean the refused window.open or a dialog
  // left a window on screen.
  r["toplevel_count"] = on_main([] {
    GList* tops = gtk_window_list_toplevels();
    int n = 0;
    for (GList* l = tops; l; l = l->next)
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++n;
    g_list_free(tops);
    return n;
  });
  r["window"] = on_main([] {
    Json w;
    int width = 0, height = 0;
    gtk_window_get_size(host().window, &width, &height);
    w["title"] = gtk_window_get_title(host().window);
    w["width"] = width;
    w["height"] = height;
    // When no icon is set, gtk_window_get_icon gives null and the result records null.
    if (GdkPixbuf* icon = gtk_window_get_icon(host().window)) {
      w["icon"] = Json{{"width", gdk_pixbuf_get_width(icon)},
                       {"height", gdk_pixbuf_get_height(icon)},
                       {"alpha", static_cast<bool>(gdk_pixbuf_get_has_alpha(icon))},
                       {"channels", gdk_pixbuf_get_n_channels(icon)}};
    } else {
      w["icon"] = nullptr;
    }
    return w;
  });
  // Ask for a size below the minimum; the window keeps its minimum.
  on_main([] {
    // Asks for 100×100, below the window's minimum. The 500 ms pause lets the resize be applied
    // before the size is read back.
    gtk_window_resize(host().window, 100, 100);
    return 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r["window_after_shrink"] = on_main([] {
    Json w;
    int width = 0, height = 0;
    gtk_window_get_size(host().window, &width, &height);
    w["width"] = width;
    w["height"] = height;
    return w;
  });
  return r;
}

// Three ways out of the native confirmation: pressing the confirm button, pressing the cancel
// button, and closing the dialog without a button, shown when press is null.
Json scenario_dialog() {
  Json r;
  const std::pair<const char*, const char*> kCases[] = {
      {"confirm", "Lancer_le test"}, {"cancel", "Annuler"}, {"close", nullptr}};
  for (const auto& [name, press] : kCases) {
    // The invoke's promise is parked in window.__pending so page_value returns at once while the
    // native dialog is open. The answer is awaited only after the dialog is handled.
    page_value(std::string("window.__pending = window.__TORVANE__.invoke('test_confirm', {title: 'Test natif ") + name +
               "', message: 'Le test va démarrer.\\nContinuer ?', confirmLabel: 'Lancer_le test', cancelLabel: "
               "'Annuler'}); return null;");
    Json c;
    auto dialog = wait_message_dialog();
    // If no dialog appears, the pending answer is still awaited and recorded, so the result shows
    // what the page got without a dialog.
    if (!dialog) {
      c["shown"] = false;
    } else {
      c["shown"] = true;
      c["dialog"] = dialog->info;
      if (press) press_dialog_button(dialog->widget, press);
      else close_message_dialog(dialog->widget);
    }
    c["answer"] = page_eval("return await window.__pending;");
    // Must be false after each case, or a dialog was left open for the next one.
    c["dialogs_left"] = find_message_dialog().has_value();
    r[name] = c;
  }
  r["has_main_window"] = host().handle->has_main_window();

  // The folder picker: a chosen folder comes back as its path, a closed
  // picker as nothing.
  const std::string picked = std::string(std::getenv("HOME")) + "/picked folder";
  std::filesystem::create_directories(picked);
  for (const char* name : {"choose", "cancel"}) {
    page_value("window.__pending = window.__TORVANE__.invoke('test_pick_folder', {title: 'Choisir le dossier'}); "
               "return null;");
    GtkWidget* chooser = nullptr;
    // Polls up to 200 times with 25 ms between tries, about 5 s, for a visible file chooser dialog
    // among the top-level windows.
    for (int i = 0; i < 200 && !chooser; ++i) {
      chooser = on_main([]() -> GtkWidget* {
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* l = tops; l; l = l->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
        g_list_free(tops);
        return found;
      });
      if (!chooser) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    Json c;
    c["shown"] = chooser != nullptr;
    if (chooser) {
      c["title"] = on_main([chooser] { return std::string(gtk_window_get_title(GTK_WINDOW(chooser))); });
      // Records whether the chooser selects folders and whether it is transient for the main
      // window.
      c["select_folder"] = on_main([chooser] {
        return gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      });
      c["parented_to_main"] = on_main([chooser] { return gtk_window_get_transient_for(GTK_WINDOW(chooser)) == host().window; });
      const bool choose = std::string(name) == "choose";
      if (choose) {
        // After the current folder is set, a 300 ms pause comes before ACCEPT so the chooser has
        // settled on that folder. The answer should then be its path.
        on_main([chooser, picked] { return gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), picked.c_str()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        on_main([chooser] {
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
          return 0;
        });
      } else {
        // Closing the chooser instead of answering should give the page a null answer.
        on_main([chooser] {
          gtk_window_close(GTK_WINDOW(chooser));
          return 0;
        });
      }
    }
    c["answer"] = page_eval("return await window.__pending;");
    r[std::string("folder_") + name] = c;
  }
  // The expected path is returned so the test can compare it with folder_choose's answer.
  r["picked_path"] = picked;
  return r;
}

// Round trips of a synchronous command from the page. performance.now() is
// coarse in the web view (about 1 ms), so calls are timed in batches of 20
// and the median is taken over the batch averages.
Json scenario_bench(int n) {
  // After 100 warm-up calls, n is covered in batches of 20 rounded up. For n = 50, done takes 0,
  // 20 and 40, giving 3 batches and 60 calls; the median is per[1] and p90 is per[floor(2.7)] =
  // per[2]. With n ≤ 0 there are no batches and the statistics are undefined.
  return page_value("const n = " + std::to_string(n) + R"JS(;
    const inv = window.__TORVANE__.invoke;
    for (let i = 0; i < 100; i++) await inv('get_app_build_info');
    const batch = 20;
    const per = [];
    const t0 = performance.now();
    for (let done = 0; done < n; done += batch) {
      const s = performance.now();
      for (let i = 0; i < batch; i++) await inv('get_app_build_info');
      per.push((performance.now() - s) / batch);
    }
    const total = performance.now() - t0;
    per.sort((a, b) => a - b);
    const calls = per.length * batch;
    return {round_trips: calls, batches: per.length, median_ms: per[Math.floor(per.length / 2)],
            p90_ms: per[Math.floor(per.length * 0.9)], mean_ms: total / calls, min_batch_ms: per[0]};)JS");
}

// The window as a person sees it, saved as a PNG file (a test artefact, and
// for a look by eye), with the page's own view of its chrome: the header,
// the seven workspace tabs and the status strip, which the page shows on the
// account tab only.
Json scenario_screenshot(const std::string& path) {
  // A fixed 1.5 s pause lets the page settle before capture. The window size is then read next to
  // the web view's own allocation.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Json r;
  r["saved"] = screenshot(path);
  r["window"] = on_main([] {
    int width = 0, height = 0;
    gtk_window_get_size(host().window, &width, &height);
    GtkAllocation view;
    gtk_widget_get_allocation(GTK_WIDGET(host().view), &view);
    return Json{{"width", width}, {"height", height}, {"view_width", view.width}, {"view_height", view.height}};
  });
  // window.__errors exists only in this scenario, set up by on_window's user script. The || []
  // keeps the report valid without it.
  r["page"] = page_eval(
      "return {errors: window.__errors || [], text: document.body.innerText.slice(0, 300), "
      "elements: document.querySelectorAll('*').length};");
  // Reads the chrome twice, on the tab the page opens on and after pressing the account tab,
  // because the status strip is shown only there. "rendered" and "on_screen" separate present
  // elements from ones actually drawn in the viewport.
  r["chrome"] = page_value(std::string(kPageHelpers) + R"JS(
    const shown = (el) => {
      if (!el) return {present: false};
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return {present: true, rendered: el.getClientRects().length > 0 && box.width > 0 && box.height > 0,
              visibility: style.visibility, opacity: Number(style.opacity),
              on_screen: box.bottom > 0 && box.right > 0 && box.top < innerHeight && box.left < innerWidth,
              text: el.textContent.replace(/\s+/g, ' ').trim().slice(0, 120)};
    };
    const read = () => ({
      tab: document.getElementById('appShell').dataset.workspaceTab,
      header: shown(document.querySelector('header.topbar')),
      title: shown(document.querySelector('header.topbar h1')),
      tabs: [...document.querySelectorAll('.workspace-tabs [role=tab]')].map((b) => ({id: b.id, ...shown(b)})),
      status: shown(document.querySelector('.status-strip')),
      status_text: shown(document.getElementById('statusText')),
    });
    const overview = read();
    press(document.getElementById('workspaceAccountBtn'));
    await frames();
    const account = read();
    return {overview, account, viewport: [innerWidth, innerHeight]};)JS");
  return r;
}

// The page's mode, restored at start; with an argument, the mode is then
// switched through the page's own control: the "Mode avancé" tab, or the
// "Accueil" tab back to the essential journey.
Json scenario_mode(const std::vector<std::string>& args) {
  // Reports 'advanced' or 'essential' from the shell's classes, and falls back to the raw class
  // list when neither is present.
  const std::string reader = std::string(kPageHelpers) + R"JS(
    const shell = document.getElementById('appShell');
    const read = () => ({
      mode: shell.classList.contains('mode-advanced') ? 'advanced' : shell.classList.contains('mode-essential') ? 'essential' : shell.className,
      tab: shell.dataset.workspaceTab,
      selected: [...document.querySelectorAll('.workspace-tabs [aria-selected=true]')].map((b) => b.id),
      journey_shown: getComputedStyle(document.getElementById('essentialJourney')).display !== 'none',
    });)JS";
  Json r;
  r["restored"] = page_value(reader + "return read();");
  if (!args.empty()) {
    // "advanced" selects the workflows tab; any other argument selects the overview tab.
    const std::string control = args[0] == "advanced" ? "workspaceWorkflowsBtn" : "workspaceOverviewBtn";
    r["control"] = page_value("return document.getElementById('" + control + "').textContent.trim();");
    // Values are spliced in through js_string_literal so they arrive quoted. The wait allows 30 s
    // for the mode to change.
    r["switched"] = page_value(reader + R"JS(
      const want = )JS" + torvane::shell::js_string_literal(args[0]) + R"JS(;
      press(document.getElementById()JS" + torvane::shell::js_string_literal(control) + R"JS());
      await until(() => read().mode === want, 30000, 'the ' + want + ' mode');
      return read();)JS");
  }
  return r;
}

torvane::Registry test_registry() {
  using namespace torvane;
  // Starts from the program's full command table and adds the test-only commands, so real and test
  // commands share one dispatcher.
  Registry r = command_registry();
  auto emit_three = [](AppHandle& app, std::optional<std::string> tag) -> Result<Json> {
    // Covers characters that can break a payload embedded in page script: a script-closing tag,
    // quotes, backslash, U+2028/U+2029, an accent and an emoji.
    const std::string tricky = "</script><script>alert(1)</script> \"); \\ ' \u2028 \u2029 é 🙂";
    for (int i = 1; i <= 3; ++i)
      app.emit("torvane-test", Json{{"seq", i}, {"tag", tag.value_or("")}, {"text", tricky}});
    return Json{{"done", true}};
  };
  // The tag is optional; when it is absent, value_or("") sends an empty tag.
  r.add(Mode::Async, "test_emit_three", {Injected::App}, emit_three, OptArg<std::string>{"tag"});
  r.add(Mode::Sync, "test_emit_sync", {Injected::App}, [](AppHandle& app) -> Result<Json> {
    for (int i = 1; i <= 3; ++i) app.emit("torvane-test", Json{{"seq", i}});
    return Json(nullptr);
  });
  // The value is echoed as given, so the page sees exactly what the bridge decoded.
  r.add(Mode::Sync, "test_echo", {Injected::App}, [](AppHandle&, Json value) -> Result<Json> { return value; },
        Arg<Json>{"value"});
  // One command throws and the other returns err(...), so the page's handling of the two failure
  // paths can be compared.
  r.add(Mode::Sync, "test_throw", {Injected::App},
        [](AppHandle&) -> Result<Json> { throw std::runtime_error("panne simulee"); });
  r.add(Mode::Async, "test_fail", {Injected::App},
        [](AppHandle&) -> Result<Json> { return err("Echec volontaire du test."); });
  // A picker error is passed on. A chosen folder comes back as its path string, and a dismissed
  // picker as null.
  r.add(
      Mode::Async, "test_pick_folder", {Injected::App},
      [](AppHandle& app, std::string title) -> Result<Json> {
        auto picked = app.pick_folder(title);
        if (!picked.ok()) return std::move(picked).take_error();
        return *picked ? Json((*picked)->string()) : Json(nullptr);
      },
      Arg<std::string>{"title"});
  // The page's confirmLabel and cancelLabel map to the last two parameters. The answer is returned
  // as JSON, or the confirmation's error is passed on.
  r.add(
      Mode::Async, "test_confirm", {Injected::App},
      [](AppHandle& app, std::string title, std::string message, std::string confirm,
         std::string cancel) -> Result<Json> {
        auto answer = show_native_action_confirmation(app, title, message, confirm, cancel);
        if (!answer.ok()) return std::move(answer).take_error();
        return Json(*answer);
      },
      Arg<std::string>{"title"}, Arg<std::string>{"message"}, Arg<std::string>{"confirmLabel"},
      Arg<std::string>{"cancelLabel"});
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Static so the registry outlives host_main, which holds only a pointer to it.
  static const torvane::Registry registry = test_registry();
  torvane::e2e_host::HostSpec spec;
  spec.registry = &registry;
  // The watchdog is 15 s when TORVANE_TEST_DEBUG is set and 90 s otherwise.
  spec.watchdog = std::chrono::seconds(std::getenv("TORVANE_TEST_DEBUG") ? 15 : 90);
  spec.scenarios = {
      {"bridge", [](const auto&) { return scenario_bridge(); }},
      {"dialog", [](const auto&) { return scenario_dialog(); }},
      {"storage-write",
       [](const auto& args) {
         // Writes the argument under the probe key and reads it back in the same script.
         // args.at(0) throws if the value is missing.
         return page_value(std::string("localStorage.setItem('") + kProbeKey + "', " +
                           torvane::shell::js_string_literal(args.at(0)) + "); return localStorage.getItem('" +
                           kProbeKey + "');");
       }},
      {"storage-read",
       [](const auto&) { return page_value(std::string("return localStorage.getItem('") + kProbeKey + "');"); }},
      {"screenshot", [](const auto& args) { return scenario_screenshot(args.at(0)); }},
      {"mode", [](const auto& args) { return scenario_mode(args); }},
      {"bench", [](const auto& args) { return scenario_bench(std::stoi(args.at(0))); }},
  };
  // Only for "fail-context" the app context builder throws, so start-up meets a failing context.
  spec.configure = [](ShellOptions& options, const std::string& scenario) {
    if (scenario == "fail-context")
      options.build_context = []() -> AppContext { throw std::runtime_error("simulated context failure"); };
  };
  // The error collector is installed only for the screenshot scenario.
  spec.on_window = [](const torvane::e2e_host::HostWindow& window, const std::string& scenario) {
    if (scenario != "screenshot") return;
    // Collect the page's uncaught errors for the report.
    WebKitUserScript* errors = webkit_user_script_new(
        "window.__errors = []; window.addEventListener('error', (e) => window.__errors.push(String(e.message)));"
        "window.addEventListener('unhandledrejection', (e) => window.__errors.push('rejection: ' + String(e.reason)));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Once the script is added, the local reference is dropped. The reload is needed because user
    // scripts run only on later loads, and the page is already loaded.
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(window.view), errors);
    webkit_user_script_unref(errors);
    webkit_web_view_reload(window.view);
  };
  torvane::e2e_host::host_main(argc, argv, std::move(spec));
}
