#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/bridge.h"

namespace {

using nlohmann::json;
using shell::gtk::answer_message;

constexpr const char* kPage = "dunel://localhost/index.html";
constexpr const char* kToken = "0123456789abcdef";

// Gives the three outcomes a handler can have: a value, an error text, or nullopt for a command it
// does not know.
const shell::InvokeHandler kEcho =
    [](const shell::InvokeRequest& request) -> std::optional<shell::InvokeReply> {
    if (request.command == "echo") {
        return request.args;
    }
    if (request.command == "refuse") {
        return std::unexpected(std::string("Новата верзија веќе се симнува."));
    }
    return std::nullopt;
};

std::string message(const std::string& command, json args = json::object()) {
    return json{{"command", command}, {"args", std::move(args)}}.dump();
}

json answer(const std::string& text) {
    return json::parse(answer_message(text, kEcho));
}

TEST(Bridge, ResolvesWithTheHandlersValueAndRejectsWithItsText) {
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(answer(message("echo", {{"level", "warn"}})), (json{{"value", {{"level", "warn"}}}}));
    EXPECT_EQ(answer(message("refuse")), (json{{"error", "Новата верзија веќе се симнува."}}));
}

TEST(Bridge, ACommandNobodyHandlesIsNotFound) {
    EXPECT_EQ(answer(message("App_Log")), (json{{"error", "Command App_Log not found"}}));
    const json no_handler = json::parse(answer_message(message("app_log"), {}));
    EXPECT_EQ(no_handler, (json{{"error", "Command app_log not found"}}));
}

TEST(Bridge, MissingArgumentsAreAnEmptyObject) {
    EXPECT_EQ(answer(json{{"command", "echo"}}.dump()), (json{{"value", json::object()}}));
}

TEST(Bridge, AMessageThatCannotBeReadIsMalformedNotRefused) {
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "it is not a JSON object"},
        {"not json", "it is not a JSON object"},
        {R"({"command": "echo")", "it is not a JSON object"},
        {"[\"echo\"]", "it is not a JSON object"},
        {R"({"args": {}})", "it names no command"},
        {R"({"command": 5})", "it names no command"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer(c.text),
                  (json{{"error", std::string("The message is malformed: ") + c.reason}}))
            << c.text;
    }
}

TEST(Bridge, OnlyAPageOfTheAssetOriginWithTheTokenMayCall) {
    using shell::gtk::Caller;
    const Caller allowed{"POST", kPage, std::nullopt, kToken};
    EXPECT_TRUE(shell::gtk::may_call_host(allowed, kToken));
    Caller own_origin_named = allowed;
    own_origin_named.origin = "dunel://localhost";
    EXPECT_TRUE(shell::gtk::may_call_host(own_origin_named, kToken));

    const auto with = [&](auto change) {
        Caller caller = allowed;
        change(caller);
        return caller;
    };
    const Caller refused[] = {
        with([](Caller& c) { c.token = std::nullopt; }),
        with([](Caller& c) { c.token = "guess"; }),
        with([](Caller& c) { c.token = ""; }),
        with([](Caller& c) { c.method = "GET"; }),
        with([](Caller& c) { c.method = ""; }),
        // A cross-origin frame inside the application's page, and an opaque one.
        with([](Caller& c) { c.origin = "http://127.0.0.1:8000"; }),
        with([](Caller& c) { c.origin = "null"; }),
        with([](Caller& c) { c.origin = "dunel://localhost.example.com"; }),
        // A page that the view moved to.
        with([](Caller& c) { c.page_url = "https://example.com/index.html"; }),
        with([](Caller& c) { c.page_url = "dunel://localhost.example.com/"; }),
        with([](Caller& c) { c.page_url = "about:blank"; }),
        with([](Caller& c) { c.page_url = ""; }),
    };
    for (const auto& caller : refused) {
        EXPECT_FALSE(shell::gtk::may_call_host(caller, kToken))
            << caller.method << " " << caller.page_url << " origin "
            << caller.origin.value_or("(none)") << " token " << caller.token.value_or("(none)");
    }
}

TEST(Bridge, AnswersStayValidJsonForInvalidUtf8) {
    const shell::InvokeHandler broken =
        [](const shell::InvokeRequest&) -> std::optional<shell::InvokeReply> {
        return std::unexpected(std::string("bad \xff"));
    };
    const json parsed = json::parse(answer_message(message("x"), broken));
    EXPECT_EQ(parsed.at("error"), "bad \xEF\xBF\xBD");
}

TEST(AssetUrl, NamesPagesOfTheAssetOrigin) {
    EXPECT_EQ(shell::gtk::asset_url("index.html"), "dunel://localhost/index.html");
    EXPECT_EQ(shell::gtk::asset_url("/index.html"), "dunel://localhost/index.html");
    // The slash after the host is required; it is what tells localhost from localhostx.
    EXPECT_TRUE(shell::gtk::is_asset_url("dunel://localhost/"));
    EXPECT_FALSE(shell::gtk::is_asset_url("dunel://localhost"));
    EXPECT_FALSE(shell::gtk::is_asset_url("dunel://localhostx/"));
}

}  // namespace
