/*
 * Sends one request to a relay and returns its trimmed answer. tcp_request unpacks the page's
 * arguments and wraps the outcome as a JSON value, while send_tcp_request does the exchange and
 * depends on no shell request. Each exchange has its own transport and operation, so two calls
 * share no state here.
 */
#include "host/native/tcp_request.hpp"

#include <tuple>
#include <utility>

#include "core/crypto/notification.hpp"
#include "core/value/json.hpp"

namespace client_lib {

using vesk_client_core::Result;
using vesk_client_core::transport::Endpoint;
using vesk_client_core::transport::Operation;
using vesk_client_core::transport::TcpTransport;

vesk_client_core::runtime::awaitable<Result<std::string, vesk_shell::Failure>> send_tcp_request(
    std::string host, std::uint16_t port, std::string request, std::chrono::milliseconds budget) {
    // Joined as text so that the endpoint parser judges the pair: "relay" and 7000 reach it as
    // "relay:7000", and its error ends the call before anything is sent.
    auto endpoint = Endpoint::parse(host + ":" + std::to_string(port));
    if (!endpoint) {
        co_return vesk_shell::failure(endpoint.error());
    }
    const TcpTransport transport(vesk_client_core::transport::max_relay_response);
    const Operation operation = Operation::with_budget(budget);
    auto exchange = transport.exchange(std::move(endpoint).value(), std::move(request), operation);
    Result<std::string> answer = co_await std::move(exchange);
    if (!answer) {
        co_return vesk_shell::failure(answer.error());
    }
    // A view into the answer's own bytes, so the answer must outlive it; the return below makes
    // the copy.
    const std::string_view trimmed =
        vesk_client_core::notifications::trim_unicode_whitespace(*answer);
    if (trimmed.empty()) {
        co_return vesk_shell::Failure{"Empty response"};
    }
    co_return std::string(trimmed);
}

vesk_shell::awaitable<vesk_shell::Reply> tcp_request(const vesk_shell::Request& request) {
    auto args =
        request.args.get<std::string, std::uint16_t, std::string>("host", "port", "request");
    if (!args) {
        co_return std::move(args).error();
    }
    auto [host, port, text] = std::move(args).value();
    // No budget is passed, so tcp_request_budget applies.
    auto sending = send_tcp_request(std::move(host), port, std::move(text));
    auto answer = co_await std::move(sending);
    if (!answer) {
        co_return std::move(answer).error();
    }
    co_return vesk_client_core::json::Value(std::move(answer).value());
}

}  // namespace client_lib
