#include "support/ipc_app.h"

#include "core/clock.h"
#include "core/memory_release.h"
#include "core/sqlite.h"
#include "lib/setup.h"
#include "salesforce/auth.h"
#include "salesforce/client.h"

#include <httplib.h>

#include <stdexcept>

namespace quorvel::testing {

IpcApp::IpcApp(const std::filesystem::path& data_dir) {
    register_all_commands(registry_);
    context_ = build_app_context(assets_);
    events_ = std::make_shared<EventHub>();
    app_ = AppHandle{events_, std::make_shared<StateRegistry>()};
    bridge_ = std::make_unique<ShellBridge>(context_, registry_, app_);
    server_ = std::make_unique<BrowserServer>(assets_, *bridge_, events_, make_session_token());
    auto bound = server_->bind(0);
    if (!bound.ok()) throw std::runtime_error(bound.error().message);
    port_ = *bound;
    SetupShell shell{app_, [data_dir] { return std::optional(data_dir); },
                     [data_dir] { return std::optional(data_dir / "Documents"); }};
    if (Status prepared = prepare_application(shell); !prepared.ok())
        throw std::runtime_error(prepared.error().message);
    thread_ = std::thread([this] { server_->run(); });
}

IpcApp::~IpcApp() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

const DbHandle& IpcApp::db() const {
    return *app_.states->get<DbHandle>();
}

void IpcApp::connect(FakeSalesforceOrg& org, const std::string& connection_id) {
    const std::string token = connection_id + "-token";
    org.accept_access_token(token);
    connect(org.instance_url(), connection_id, token);
}

void IpcApp::connect(const std::string& instance_url, const std::string& connection_id,
                     const std::string& token) {
    if (auto guard = lock_db(db()); guard.ok()) {
        (void)db_execute(
            *guard,
            "INSERT INTO connections (id, name, instance_url, client_id, created_at, updated_at) "
            "VALUES (?1, ?1, ?2, 'c', 1, 1)",
            {SqlValue(connection_id), SqlValue(instance_url)});
    }
    (void)store_token_bundle(default_salesforce_env(), connection_id,
                             {token, std::nullopt, now_unix_seconds() + 3600});
}

IpcAnswer IpcApp::post(const std::string& command, const std::string& body) {
    return post_ipc(port_, token(), command, body);
}

IpcAnswer post_ipc(int port, const std::string& token, const std::string& command, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600, 0);
    client.set_write_timeout(600, 0);
    client.set_tcp_nodelay(true);
    // The reply is read into one buffer sized from its Content-Length, as a browser reads it: growing a
    // string piece by piece copies a large reply many times over into fresh memory.
    httplib::Request request;
    request.method = "POST";
    request.path = "/ipc/" + command;
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    // The body is sent from the caller's string: assigning it to the request, which send() copies again,
    // would cost two copies of a large body into fresh memory before its first byte leaves.
    if (!body.empty()) {
        request.content_length_ = body.size();
        request.content_provider_ = [&body](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, length);
        };
    }
    std::string reply;
    request.content_receiver = [&reply](const char* data, size_t length, uint64_t, uint64_t total) {
        if (reply.empty() && total > length) {
            reply.reserve(total);
            advise_huge_pages(reply.data(), reply.capacity());
        }
        reply.append(data, length);
        return true;
    };
    auto res = client.send(request);
    if (!res) return {0, httplib::to_string(res.error())};
    return {res->status, std::move(reply)};
}

}  // namespace quorvel::testing
