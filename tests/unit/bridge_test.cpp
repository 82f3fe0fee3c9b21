/*
 * Tests how the GTK shell answers a message from a page: answer_message() takes the message text,
 * the page's address, the expected token and a handler, and returns JSON with either a value or an
 * error. message() builds a well-formed request and answer() sends a text through with kEcho as
 * the handler. The last test covers the asset addresses that the page check relates to.
 */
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

std::string message(const std::string& command, json args = json::object(),
                    const char* token = kToken) {
    return json{{"token", token}, {"command", command}, {"args", std::move(args)}}.dump();
}

json answer(const std::string& text, const char* page = kPage) {
    // parse() throws on malformed text, so these tests also check that the answer is JSON at all.
    return json::parse(answer_message(text, page, kToken, kEcho));
}

TEST(Bridge, ResolvesWithTheHandlersValueAndRejectsWithItsText) {
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(answer(message("echo", {{"level", "warn"}})), (json{{"value", {{"level", "warn"}}}}));
    EXPECT_EQ(answer(message("refuse")), (json{{"error", "Новата верзија веќе се симнува."}}));
}

TEST(Bridge, ACommandNobodyHandlesIsNotFound) {
    EXPECT_EQ(answer(message("App_Log")), (json{{"error", "Command App_Log not found"}}));
    // An empty handler must lead to the same answer as one that returns nullopt.
    const json no_handler = json::parse(answer_message(message("app_log"), kPage, kToken, {}));
    EXPECT_EQ(no_handler, (json{{"error", "Command app_log not found"}}));
}

TEST(Bridge, MissingArgumentsAreAnEmptyObject) {
    // Built by hand because message() writes args in every case. The echo shows what the handler
    // received in their place.
    const std::string bare = json{{"token", kToken}, {"command", "echo"}}.dump();
    EXPECT_EQ(answer(bare), (json{{"value", json::object()}}));
}

TEST(Bridge, RefusesMessagesWithoutTheTokenOrFromAnotherAddress) {
    // All refusals share one text, so the page does not learn whether the token, the format or the
    // address was wrong.
    const json refused{{"error", "the page may not call the host"}};
    const struct {
        std::string text;
        const char* page;
    } cases[] = {
        {message("echo", json::object(), "guess"), kPage},
        {json{{"command", "echo"}}.dump(), kPage},
        {"not json", kPage},
        {message("echo"), "https://example.com/index.html"},
        {message("echo"), "dunel://localhost.example.com/"},
        {message("echo"), "about:blank"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer(c.text, c.page), refused) << c.text << " from " << c.page;
    }
}

TEST(Bridge, AnswersStayValidJsonForInvalidUtf8) {
    const shell::InvokeHandler broken =
        [](const shell::InvokeRequest&) -> std::optional<shell::InvokeReply> {
        // The JSON library throws by default when it writes out a string that is not UTF-8. The
        // bad byte therefore has to become U+FFFD before the answer is serialized.
        return std::unexpected(std::string("bad \xff"));
    };
    const json parsed = json::parse(answer_message(message("x"), kPage, kToken, broken));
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
