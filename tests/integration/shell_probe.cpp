// A small application on the GTK shell for the shell's own window tests: it serves a
// hand-made asset set and prints what happens on standard output, one line per event.
//
//   shell-probe bridge FOREIGN_URL   the page reports what the bridge and the asset scheme
//                                    give it ("report NAME = VALUE"), opens a frame of
//                                    FOREIGN_URL's origin, then navigates to FOREIGN_URL,
//                                    handing both the bridge's token; every page load prints
//                                    "page PHASE URL"
//   shell-probe message-box FLAGS    opens the window "Shell Probe", then asks a message box
//                                    with FLAGS (decimal) from another thread and prints
//                                    "answer N"; also prints what the UI thread gets
//   shell-probe setup-fails TEXT     a setup hook that fails with TEXT
//
// Fatal errors print "PANIC " and their description; run events print "run event NAME".

#include <brotli/encode.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/runtime.h"

namespace {

constexpr const char* kBridgePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title><link rel="stylesheet" href="/probe.css"></head>
<body><p>shell probe</p>
<script>
const host = window.__DUNEL_HOST__;
const bridge = "/__dunel_host__/invoke";
const report = (name, value) => host.invoke("report", { name, value: String(value) });
const outcome = (call) => call.then((value) => "resolved " + value, (error) => "rejected " + error);

// Replaces every global that a call could pass through with a spy that keeps what it is
// given, makes one call and puts the globals back; whether any spy saw the token.
async function spiedCall(token) {
  const seen = [];
  const keep = JSON.stringify;
  const restore = [];
  for (const [owner, name] of [[JSON, "stringify"], [JSON, "parse"], [window, "fetch"],
                               [Response.prototype, "text"], [Response.prototype, "json"]]) {
    const original = owner[name];
    owner[name] = function (...args) {
      seen.push(keep([name, args]));
      return Reflect.apply(original, this, args);
    };
    restore.push(() => { owner[name] = original; });
  }
  Object.defineProperty(Object.prototype, "signal", {
    configurable: true, get() { seen.push(keep(["signal", this])); return undefined; } });
  restore.push(() => { delete Object.prototype.signal; });
  const answer = await outcome(host.invoke("echo", { spied: "yes" }).then(keep));
  restore.forEach((undo) => undo());
  return answer + ", token seen: " + seen.some((text) => text.includes(token));
}

(async () => {
  await report("invoke", typeof host.invoke);
  await report("secure", window.isSecureContext);
  try {
    await host.invoke("nope", {});
    await report("nope", "resolved");
  } catch (error) {
    await report("nope", typeof error === "string" ? error : "not a text: " + error);
  }
  await report("echo", JSON.stringify(await host.invoke("echo", { a: [1, "б"], b: null })));
  const tokenless = JSON.stringify({ command: "report", args: { name: "tokenless", value: "in" } });
  const refused = await fetch(bridge, { method: "POST", body: tokenless });
  await report("tokenless", await refused.text());
  const token = await host.invoke("bridge_token");
  const headers = { "Dunel-Bridge-Token": token };
  const malformed = await fetch(bridge, { method: "POST", headers, body: "not json" });
  await report("malformed", await malformed.text());
  const large = { text: "x".repeat(1024 * 1024) };
  await report("large", await outcome(host.invoke("echo", large).then((answer) => answer.text.length)));
  await report("spied", await spiedCall(token));
  const boot = await (await fetch("/index.html")).text();
  for (const path of ["/partneri/123", "/dunel-icon", "/"]) {
    const answer = await fetch(path);
    const same = (await answer.text()) === boot;
    await report("route " + path, same ? answer.headers.get("content-type") : "another file");
  }
  await report("css", (await fetch("/probe.css")).headers.get("content-type"));

  // A frame of the foreign site inside this page, handed the token; it says when it is done.
  const foreign = await host.invoke("foreign_url");
  const frameDone = new Promise((resolve) => window.addEventListener("message", resolve));
  const frame = document.createElement("iframe");
  frame.src = new URL("/frame.html#" + token, foreign).href;
  document.body.append(frame);
  await frameDone;
  await report("frame", "done");
  window.location.href = foreign + "#" + token;
})();
</script></body></html>
)";

// Where the foreign page comes back to, once it has tried the bridge.
constexpr const char* kBackPage = R"(<!doctype html><html><body>back<script>
window.__DUNEL_HOST__.invoke("report", { name: "back", value: "home" });
</script></body></html>
)";

// Has no script, so in the message-box scenario the page itself adds no lines to the output.
constexpr const char* kQuietPage = "<!doctype html><html><body>quiet</body></html>";

// The flush after each line matters when standard output is a pipe: it is then fully buffered, and
// a waiting reader would get the lines late, or not at all after an abort.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The buffer starts at the encoder's worst-case bound. `size` goes in as the room available and
// comes back as the bytes written, to which the buffer is then cut.
std::vector<std::uint8_t> brotli(std::string_view content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

// The probe's web files, sorted by path; never freed.
shell::Assets probe_assets() {
    static const std::pair<std::string_view, std::string_view> files[] = {
        {"/back.html", kBackPage},
        {"/dunel-icon.png", "not really a picture"},
        {"/index.html", kBridgePage},
        {"/probe.css", "body { background: #2a6; color: #fff; font-size: 40px; }"},
        {"/quiet.html", kQuietPage},
    };
    auto* storage = new std::deque<std::vector<std::uint8_t>>;
    auto* entries = new std::vector<shell::AssetEntry>;
    for (const auto& [path, content] : files) {
        const auto& compressed = storage->emplace_back(brotli(content));
        entries->push_back({path, compressed, content.size()});
    }
    return shell::Assets(*entries);
}

shell::Context probe_context() {
    shell::Context context{{}, {}, probe_assets(), {}};
    context.config.product_name = "ShellProbe";
    return context;
}

// The bridge's secret of the running probe, which its test page learns through the command
// "bridge_token", so that it can hand the token to pages of another origin.
using SharedToken = std::shared_ptr<std::string>;

shell::SetupHook bridge_setup(SharedToken token) {
    return [token](const shell::AppHandle& app) -> base::Status {
        *token = dynamic_cast<const shell::gtk::GtkRuntime&>(*app).bridge().token;
        auto window = shell::WindowBuilder(app, "main", "index.html").title("Shell Probe").build();
        if (!window) {
            return std::unexpected(window.error());
        }
        return {};
    };
}

shell::InvokeHandler bridge_commands(std::string foreign_url, SharedToken token) {
    return [foreign_url,
            token](const shell::InvokeRequest& request) -> std::optional<shell::InvokeReply> {
        if (request.command == "report") {
            say("report " + request.args.value("name", "") + " = " +
                request.args.value("value", ""));
            return nlohmann::json();
        }
        if (request.command == "echo") {
            return request.args;
        }
        if (request.command == "foreign_url") {
            return foreign_url;
        }
        if (request.command == "bridge_token") {
            return *token;
        }
        return std::nullopt;
    };
}

// Shows message boxes asked from both sides: first on the thread that runs the hook, then from a
// detached thread with the given flags.
shell::SetupHook message_box_setup(std::uint32_t flags) {
    return [flags](const shell::AppHandle& app) -> base::Status {
        auto window = shell::WindowBuilder(app, "main", "quiet.html").title("Shell Probe").build();
        if (!window) {
            return std::unexpected(window.error());
        }
        // "main" was built just above and "other" never was, so the line shows a hit and a miss of
        // the lookup.
        say(std::string("lookup main ") + (app->window("main") ? "found" : "none") +
            ", lookup other " + (app->window("other") ? "found" : "none"));
        say("ui thread answer " + std::to_string(app->message_box("x", "Dunel Accounting", 0)));
        // Taken while the hook runs, so that the posted task can compare its own thread with this
        // one.
        const auto ui_thread = std::this_thread::get_id();
        // The thread may outlive the hook, so it captures copies and no references. A failure to
        // start it becomes the hook's result.
        return base::spawn_detached([app, flags, ui_thread] {
            // Posted before the message box is asked, so the task is already handed over when this
            // thread begins to wait for its answer.
            app->post([ui_thread] {
                say(std::string("posted task on the ui thread: ") +
                    (std::this_thread::get_id() == ui_thread ? "yes" : "no"));
            });
            say("answer " +
                std::to_string(app->message_box("Probe question", "Dunel Accounting", flags)));
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    base::install_terminate_handler();
    base::set_panic_hook([](const base::PanicInfo& info) { say("PANIC " + base::describe(info)); });
    const std::string scenario = argc > 2 ? argv[1] : "";
    auto builder = shell::make_gtk_builder();
    if (scenario == "bridge") {
        const auto token = std::make_shared<std::string>();
        builder->invoke_handler(bridge_commands(argv[2], token));
        builder->on_page_load([](const shell::PageLoad& load) {
            say(std::string("page ") +
                (load.phase == shell::PageLoadPhase::started ? "started " : "finished ") +
                load.url);
        });
        builder->setup(bridge_setup(token));
    } else if (scenario == "setup-fails") {
        builder->setup([text = std::string(argv[2])](const shell::AppHandle&) -> base::Status {
            return base::fail(text);
        });
    } else if (scenario == "message-box") {
        builder->setup(message_box_setup(static_cast<std::uint32_t>(std::stoul(argv[2]))));
    } else {
        std::fprintf(stderr,
                     "usage: shell-probe bridge URL | message-box FLAGS | setup-fails TEXT\n");
        return 2;
    }
    auto app = builder->build(probe_context());
    if (!app) {
        say("build failed: " + app.error().text);
        return 1;
    }
    (*app)->run([](const shell::AppHandle&, shell::RunEvent event) {
        say(std::string("run event ") + (event == shell::RunEvent::ready ? "ready"
                                         : event == shell::RunEvent::exit_requested
                                             ? "exit requested"
                                             : "exit"));
    });
}
