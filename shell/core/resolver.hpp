#pragma once

// The answer to one invocation from the page. A resolver answers exactly once:
// the first resolve or reject wins, and a resolver dropped without an answer
// rejects with "native-worker-failed" (an unanswered WebKit reply would resolve
// the page's promise with undefined, which looks like success).

#include <functional>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "shell/core/failure.hpp"

namespace vesk_shell {

// ok: text is the JSON text of the value; otherwise text is the failure text.
struct Answer {
    bool ok = false;
    std::string text;
};

// Receives the one answer; called on whichever thread answers.
using AnswerSink = std::function<void(Answer)>;

inline constexpr std::string_view dropped_answer_text = "native-worker-failed";

class Resolver {
  public:
    explicit Resolver(AnswerSink sink);
    Resolver(Resolver&& other) noexcept;
    // An unanswered resolver that is assigned over answers as if dropped.
    Resolver& operator=(Resolver&& other) noexcept;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver();

    // Each returns false, doing nothing, when an answer was already given.
    bool resolve(const vesk_client_core::json::Value& value);
    bool resolve_json(std::string json_text);
    bool reject(std::string text);
    bool answer(Reply reply);

    bool answered() const noexcept { return !sink_; }

  private:
    bool deliver(Answer answer);
    AnswerSink sink_;
};

}  // namespace vesk_shell
