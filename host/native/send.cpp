/*
 * Takes one text message from the page to the sending engine: the arguments are parsed, the
 * session is matched against the caller's generation, and an engine bound to that session delivers
 * the message. Either of the first two steps can end the command with its own failure, before an
 * engine or an operation exists. Once the engine has run, the data event goes out first and the
 * result is turned into a reply after it.
 */
#include "host/native/send.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/relay/sending.hpp"
#include "core/relay/transport.hpp"
#include "core/value/record.hpp"
#include "core/vault/vault.hpp"
#include "host/native/bridge.hpp"
#include "host/native/events.hpp"
#include "host/native/generation_bridge.hpp"

namespace client_lib::native::commands {

namespace {

namespace json = vesk_client_core::json;
namespace transport = vesk_client_core::transport;
using vesk_client_core::Result;
using vesk_client_core::sending::SendingEngine;
using vesk_client_core::sending::SendReceipt;
using vesk_shell::Reply;

}  // namespace

vesk_shell::awaitable<Reply> native_send(const vesk_shell::Request& request) {
    auto args = request.args.get<std::string, std::string, std::uint64_t>("peer", "content",
                                                                          "expectedGeneration");
    if (!args) {
        co_return std::move(args).error();
    }
    auto [peer, content, expected] = std::move(args).value();
    auto checked = co_await bridge_for_generation(request.app, expected);
    if (!checked) {
        co_return std::move(checked).error();
    }
    const auto [shared, session] = std::move(checked).value();

    const SendingEngine engine =
        SendingEngine(shared->database, std::nullopt,
                      std::make_shared<transport::TcpTransport>(transport::max_relay_response),
                      std::make_shared<vesk_client_core::vault::VaultSecrets>(shared->vault))
            .for_session(session);
    // Made after the wait for the bridge, so that wait takes nothing from the send's budget.
    const transport::Operation operation = transport::Operation::with_budget(send_budget);
    auto sending = engine.send(std::move(peer), std::move(content), operation);
    Result<SendReceipt> sent = co_await std::move(sending);

    // Must stay ahead of the error check, whose early return would otherwise skip the
    // announcement.
    events::data(request.app, shared, session);
    if (!sent) {
        co_return vesk_shell::failure(sent.error());
    }
    co_return json::to_value(*sent);
}

}  // namespace client_lib::native::commands
