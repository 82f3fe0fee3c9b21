/*
 * Gathers the description of a window and reads string arguments out of page calls.
 * WindowBuilder's chained setters fill one WindowSpec, and no window is created until build passes
 * it to the runtime. string_arg sends its failures through one lambda, so they share the same
 * wording around the reason.
 */
#include "shell/shell.h"

#include <utility>

namespace shell {

WindowBuilder::WindowBuilder(AppHandle app, std::string label, std::string page)
    : app_(std::move(app)) {
    spec_.label = std::move(label);
    spec_.page = std::move(page);
}

WindowBuilder& WindowBuilder::title(std::string title) {
    spec_.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(int width, int height) {
    spec_.inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
    spec_.min_inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::maximized(bool maximized) {
    spec_.maximized = maximized;
    return *this;
}

base::Result<std::shared_ptr<Window>> WindowBuilder::build() {
    return app_->build_window(spec_);
}

base::Result<std::string> string_arg(const InvokeRequest& request, std::string_view key) {
    const auto argument_error = [&](std::string_view reason) {
        return base::fail("invalid args `" + std::string(key) + "` for command `" +
                          request.command + "`: " + std::string(reason));
    };
    // find on a value that is not an object would simply find nothing, and the error would wrongly
    // speak of a missing key.
    if (!request.args.is_object()) {
        return argument_error("the arguments are not an object");
    }
    const auto found = request.args.find(key);
    if (found == request.args.end()) {
        return argument_error("command " + request.command + " missing required key " +
                              std::string(key));
    }
    // get throws when the value is not a string, such as a number or null; the exception becomes
    // an ordinary error result here.
    try {
        return found->get<std::string>();
    } catch (const nlohmann::json::type_error& error) {
        return argument_error(error.what());
    }
}

}  // namespace shell
