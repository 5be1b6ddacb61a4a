#include "shell/core/resolver.hpp"

#include <utility>

namespace vesk_shell {

Resolver::Resolver(AnswerSink sink) : sink_(std::move(sink)) {}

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
    if (!sink_) {
        return false;
    }
    return deliver(Answer{true, vesk_client_core::json::write(value)});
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
    AnswerSink sink = std::exchange(sink_, nullptr);
    sink(std::move(answer));
    return true;
}

}  // namespace vesk_shell
