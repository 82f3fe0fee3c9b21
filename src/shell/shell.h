#pragma once

// The webview application shell: the window, the browser view, the event loop, the
// embedded assets behind a custom scheme and the message bridge between page and host.
// The host sees only these interfaces; the GTK/WebKitGTK backend implements them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/context.h"

namespace shell {

class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual base::Status unminimize() = 0;
    virtual base::Status show() = 0;
    virtual base::Status set_focus() = 0;
};

struct LogicalSize {
    int width;
    int height;
};

struct WindowSpec {
    std::string label;
    std::string page;  // a path inside the embedded assets, such as "index.html"
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool maximized = false;
};

// Message-box flags and answers, as the host's callers know them.
namespace message_box_flags {
inline constexpr std::uint32_t kOk = 0x0;
inline constexpr std::uint32_t kYesNo = 0x4;
inline constexpr std::uint32_t kIconWarning = 0x30;
inline constexpr std::uint32_t kIconInformation = 0x40;
inline constexpr std::uint32_t kSetForeground = 0x10000;
inline constexpr std::uint32_t kTopMost = 0x40000;
}  // namespace message_box_flags
inline constexpr int kAnswerNone = 0;  // the box could not be shown
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// The running application. Shared through AppHandle: cheap to copy, usable from any
// thread except where a member says "UI thread".
class Runtime {
  public:
    virtual ~Runtime() = default;

    // Runs `task` on the UI thread.
    virtual void post(std::function<void()> task) = 0;
    virtual const Context& context() const = 0;

    // UI thread: the open window of that label, or nullptr.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // UI thread: creates the window and its browser view now.
    virtual base::Result<std::shared_ptr<Window>> build_window(const WindowSpec& spec) = 0;

    // UI thread: the desktop's activation token of a later start that asked to bring this
    // application forward; the next window focus hands it on, so that the desktop lets the
    // window take the foreground. Desktops without such tokens ignore it.
    virtual void set_activation_token(std::string token) { (void)token; }

    // Any thread but the UI thread: shows a box owned by no window, blocks the caller
    // until it is answered and returns the answer (kAnswerNone when it cannot be shown).
    virtual int message_box(std::string_view text, std::string_view caption,
                            std::uint32_t flags) = 0;
};

using AppHandle = std::shared_ptr<Runtime>;

// Describes a window step by step, then builds it on the UI thread.
class WindowBuilder {
  public:
    WindowBuilder(AppHandle app, std::string label, std::string page);
    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(int width, int height);
    WindowBuilder& min_inner_size(int width, int height);
    WindowBuilder& maximized(bool maximized);
    base::Result<std::shared_ptr<Window>> build();

  private:
    AppHandle app_;
    WindowSpec spec_;
};

// One call of the page's invoke function.
struct InvokeRequest {
    std::string command;
    nlohmann::json args;  // the call's argument object
};

// A resolved value or a rejection text.
using InvokeReply = std::expected<nlohmann::json, std::string>;

// Answers a call it handles; nothing means not handled, and the bridge rejects the call
// with "Command " + name + " not found".
using InvokeHandler = std::function<std::optional<InvokeReply>(const InvokeRequest&)>;

// The string argument `key` of the call, or the bridge's argument error, which names the
// argument and the command and gives the reason.
base::Result<std::string> string_arg(const InvokeRequest& request, std::string_view key);

enum class PageLoadPhase { started, finished };

struct PageLoad {
    std::string url;  // the page's address as the browser view reports it
    PageLoadPhase phase;
};

using PageLoadHook = std::function<void(const PageLoad&)>;

// Runs on the UI thread once the event loop is ready. A failure is fatal:
// "Failed to setup app: error encountered during setup hook: " + its text.
using SetupHook = std::function<base::Status(const AppHandle&)>;

enum class RunEvent { ready, exit_requested, exit };

using RunEventHook = std::function<void(const AppHandle&, RunEvent)>;

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called while the application is built, before the setup hook and any window.
    virtual base::Status initialize(const AppHandle& app) = 0;
};

class App {
  public:
    virtual ~App() = default;
    virtual AppHandle handle() = 0;
    // Hands the calling thread to the event loop; the process ends when the loop ends
    // (exit code 0 after the Exit event has reached `hook`).
    [[noreturn]] virtual void run(RunEventHook hook) = 0;
};

class Builder {
  public:
    virtual ~Builder() = default;
    virtual Builder& plugin(std::unique_ptr<Plugin> plugin) = 0;
    virtual Builder& invoke_handler(InvokeHandler handler) = 0;
    virtual Builder& on_page_load(PageLoadHook hook) = 0;
    virtual Builder& setup(SetupHook hook) = 0;
    // Initialises the plug-ins, which may end a second instance here.
    virtual base::Result<std::unique_ptr<App>> build(Context context) = 0;
};

}  // namespace shell
