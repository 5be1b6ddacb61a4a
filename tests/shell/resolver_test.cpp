/*
 * Checks that a Resolver delivers exactly one answer to its sink, however it is used: answered
 * twice, dropped, moved or assigned over. Each test counts what a Recorder received, and most of
 * them do so after the resolver is gone, so that an extra answer from a destructor would show.
 */
#include "shell/core/resolver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vesk_shell {
namespace {

namespace json = vesk_client_core::json;

// The sink captures this, so a Recorder must stay in place and outlive its resolvers; the tests
// declare it first for that reason.
struct Recorder {
    std::vector<Answer> answers;
    AnswerSink sink() {
        return [this](Answer a) { answers.push_back(std::move(a)); };
    }
};

TEST(Resolver, FirstAnswerWinsAndLaterOnesAreIgnored) {
    Recorder recorder;
    {
        Resolver resolver(recorder.sink());
        EXPECT_TRUE(resolver.resolve(json::Value(json::Object{{"a", 1}})));
        EXPECT_FALSE(resolver.reject("late"));
        EXPECT_FALSE(resolver.resolve(json::Value()));
        EXPECT_TRUE(resolver.answered());
    }
    // Three attempts and one destruction have passed by now, and one answer has arrived.
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_TRUE(recorder.answers[0].ok);
    EXPECT_EQ(recorder.answers[0].text, R"({"a":1})");
}

TEST(Resolver, DroppedUnansweredRejectsWithWorkerFailure) {
    Recorder recorder;
    { Resolver resolver(recorder.sink()); }
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_FALSE(recorder.answers[0].ok);
    EXPECT_EQ(recorder.answers[0].text, "native-worker-failed");
}

TEST(Resolver, MovingHandsOverTheOneAnswer) {
    Recorder recorder;
    std::optional<Resolver> target;
    {
        Resolver first(recorder.sink());
        Resolver second(std::move(first));
        // At the closing brace first and second are destroyed, both emptied by their moves, and
        // the count must still be zero.
        target.emplace(std::move(second));
    }
    EXPECT_TRUE(recorder.answers.empty());  // moved-from resolvers never answer
    target->reject("refused");
    // Destroying the resolver after its answer must not add a second one.
    target.reset();
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0].text, "refused");
}

TEST(Resolver, AssigningOverAnUnansweredResolverAnswersIt) {
    Recorder first;
    Recorder second;
    Resolver a(first.sink());
    Resolver b(second.sink());
    // The assignment settles a's old duty at once, with the failure text in first, and a takes
    // over b's sink. The answer given through a below therefore lands in second.
    a = std::move(b);
    ASSERT_EQ(first.answers.size(), 1u);
    EXPECT_EQ(first.answers[0].text, "native-worker-failed");
    a.answer(Reply(json::Value()));
    ASSERT_EQ(second.answers.size(), 1u);
    EXPECT_TRUE(second.answers[0].ok);
    EXPECT_EQ(second.answers[0].text, "null");
}

TEST(Resolver, FailureReplyRejectsWithItsText) {
    Recorder recorder;
    Resolver resolver(recorder.sink());
    // A Reply holding a Failure takes the reject path: ok is false and the text arrives without
    // JSON quotes.
    resolver.answer(Failure{"identity changed"});
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_FALSE(recorder.answers[0].ok);
    EXPECT_EQ(recorder.answers[0].text, "identity changed");
}

}  // namespace
}  // namespace vesk_shell
