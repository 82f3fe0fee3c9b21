/*
 * Runs a Python HTTPS server as a child process and steers it through files in a temporary folder.
 * The constructor starts the script and waits on a pipe until it has printed its port. After that
 * the pipe is closed: routes go to the child as a JSON table with one file per body, and received
 * requests come back through a log that requests() parses. The destructor stops the child and
 * waits for its end before the folder member is removed.
 */
#include "support/https_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace test {
namespace {

// Limits each wait for output, not the whole start: the 30 seconds begin anew after every piece
// read.
constexpr int kStartLimitMs = 30'000;

// These words go into the route table, so they must stay the ones the server script knows.
std::string_view fault_name(HttpsRoute::Fault fault) {
    switch (fault) {
        case HttpsRoute::Fault::none:
            return "none";
        case HttpsRoute::Fault::stall_before_head:
            return "stall_before_head";
        case HttpsRoute::Fault::stall_in_body:
            return "stall_in_body";
        case HttpsRoute::Fault::close_in_body:
            return "close_in_body";
    }
    return "none";
}

// Reads the server's "PORT <n>" line from `fd`.
int read_port(int fd) {
    std::string output;
    // The line may arrive in several pieces, so reading goes on until a line break is there.
    while (output.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        // Zero means the time ran out and a negative result is an error; both count as a failed
        // start.
        if (::poll(&ready, 1, kStartLimitMs) <= 0) {
            throw std::runtime_error("the test HTTPS server did not start");
        }
        char chunk[256];
        const ssize_t length = ::read(fd, chunk, sizeof chunk);
        // End of file is seen here when the child exits early, but only because the constructor
        // has closed its own copy of the write end.
        if (length <= 0) {
            throw std::runtime_error("the test HTTPS server ended at start: " + output);
        }
        output.append(chunk, static_cast<std::size_t>(length));
    }
    if (!output.starts_with("PORT ")) {
        throw std::runtime_error("unexpected output of the test HTTPS server: " + output);
    }
    // From "PORT 8443\n" the text after five characters is "8443\n", and stoi stops at the line
    // break, giving 8443.
    return std::stoi(output.substr(5));
}

}  // namespace

HttpsRoute redirect_to(std::string location, int status) {
    return {.status = status, .headers = {{"Location", std::move(location)}}};
}

HttpsTestServer::HttpsTestServer(int port) {
    int output[2];
    // With O_CLOEXEC the child inherits neither pipe end as such; the copy that adddup2 places on
    // its standard output does not carry the flag.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // These strings need names because argv holds pointers into them, which must stay valid until
    // the spawn call returns.
    const std::string script = DUNEL_HTTPS_TEST_SERVER;
    const std::string folder = dir_.path().string();
    const std::string port_text = std::to_string(port);
    const char* python = DUNEL_TEST_PYTHON;
    const char* argv[] = {python,   script.c_str(),    "--dir", folder.c_str(),
                          "--port", port_text.c_str(), nullptr};
    // posix_spawn returns the error number itself instead of setting errno, and it does not search
    // PATH, so the interpreter must be given as a path.
    const int spawned =
        ::posix_spawn(&pid_, python, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        throw std::runtime_error("could not start the test HTTPS server");
    }
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // stopped and reaped here.
    try {
        port_ = read_port(output[0]);
    } catch (...) {
        ::close(output[0]);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw;
    }
    ::close(output[0]);
}

HttpsTestServer::~HttpsTestServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

void HttpsTestServer::set_route(const std::string& path, HttpsRoute route) {
    // Each body gets a new file, so that an answer being sent keeps its own.
    const std::string file = "body-" + std::to_string(++bodies_written_) + ".bin";
    // The body is written before the table that names it, so the server never finds a route whose
    // file is still to come.
    write_all(dir_ / file, route.body);
    body_files_[path] = file;
    routes_[path] = std::move(route);
    write_routes();
}

void HttpsTestServer::write_routes() const {
    nlohmann::json routes = nlohmann::json::object();
    // The whole table is written each time. set_route() fills both maps for a path first, so the
    // at() lookup of the body file succeeds.
    for (const auto& [path, route] : routes_) {
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : route.headers) {
            headers.push_back({name, value});
        }
        routes[path] = {{"status", route.status},
                        {"headers", headers},
                        {"body_file", body_files_.at(path)},
                        {"gzip", route.gzip},
                        {"fault", fault_name(route.fault)}};
    }
    // Written under another name and then renamed over the old table, which happens in one step,
    // so the running server sees either the old routes or the new ones, never half a file.
    write_all(dir_ / "routes.json.new", routes.dump());
    std::filesystem::rename(dir_ / "routes.json.new", dir_ / "routes.json");
}

std::string HttpsTestServer::url(std::string_view path) const {
    // The path is appended as it is, so it must bring its own leading "/".
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string HttpsTestServer::root_pem() const {
    return read_all(root_pem_path());
}

std::vector<HttpsRequest> HttpsTestServer::requests() const {
    std::vector<HttpsRequest> requests;
    // Before the first request there may be no log; read_all() then gives an empty text and the
    // result is an empty list.
    std::istringstream lines(read_all(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json request = nlohmann::json::parse(line);
        HttpsRequest& added = requests.emplace_back();
        added.method = request.at("method").get<std::string>();
        added.path = request.at("path").get<std::string>();
        added.version = request.at("version").get<std::string>();
        // Headers are kept as a list of pairs, so repeated names and their order survive.
        for (const auto& header : request.at("headers")) {
            added.headers.emplace_back(header.at(0).get<std::string>(),
                                       header.at(1).get<std::string>());
        }
    }
    return requests;
}

}  // namespace test
