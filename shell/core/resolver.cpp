/*
 * Carries one answer to its sink and uses the sink itself as the record: an empty sink means
 * answered or moved from. The answering calls end in deliver, which empties the sink before
 * calling it, so a later attempt returns false. Destruction and move assignment go through deliver
 * too, which turns an unanswered call into a rejection.
 */
#include "shell/core/resolver.hpp"

#include "shell/core/failure.hpp"
#include <utility>

namespace vesk_shell {

Resolver::Resolver(AnswerSink sink) : sink_(std::move(sink)) {}

// A moved-from std::function has an unspecified state, so the source is set to null explicitly;
// otherwise its destructor could deliver a second answer.
Resolver::Resolver(Resolver&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
    if (this != &other) {
        deliver(Answer{false, std::string(dropped_answer_text)});
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Resolver::~Resolver() {
    deliver(Answer{false, std::string(dropped_answer_text)});
}

bool Resolver::resolve(const vesk_client_core::json::Value& value) {
    // Checked before writing, so that a late value is not serialized for nothing.
    if (!sink_) {
        return false;
    }
    auto text = vesk_client_core::json::write(value);
    if (!text) {
        // An answer that cannot be written (a non-finite number) is a failure
        // of the command, never a success the page cannot read.
        return deliver(Answer{false, failure(vesk_client_core::Error::InvalidEncoding).text});
    }
    return deliver(Answer{true, std::move(*text)});
}

bool Resolver::resolve_json(std::string json_text) {
    return deliver(Answer{true, std::move(json_text)});
}

bool Resolver::reject(std::string text) {
    return deliver(Answer{false, std::move(text)});
}

bool Resolver::answer(Reply reply) {
    if (reply) {
        return resolve(*reply);
    }
    return reject(std::move(reply).error().text);
}

bool Resolver::deliver(Answer answer) {
    if (!sink_) {
        return false;
    }
    // Emptied before the call, so a sink that comes back to this resolver finds it already
    // answered.
    AnswerSink sink = std::exchange(sink_, nullptr);
    sink(std::move(answer));
    return true;
}

}  // namespace vesk_shell
