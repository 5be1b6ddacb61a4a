#pragma once

// A fixture: the headless host with an identity of its own (in its memory
// vault) and Alice, a party of the core's test support, each the other's
// contact, both on one test relay. The bridge is built and its poll loop
// waits, paused, until something gives it a trigger.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/crypto/identity.hpp"
#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/reception_fixture.hpp"
#include "tests/support/test_relay.hpp"

namespace client_lib::testing {

class HostWithContact : public ::testing::Test {
  protected:
    explicit HostWithContact(bool background_enabled = true);

    // A message from Alice to the host, sent through the core; returns once
    // the relay holds it.
    void send_from_alice(const std::string& text);

    vesk_client_core::test_support::TestRelay relay;
    vesk_client_core::test_support::Party alice;
    HostApp host;
    std::optional<vesk_client_core::crypto::Identity> identity;
    std::string key;
    vesk_client_core::store::Session session;
    std::optional<vesk_client_core::store::Database> db;
};

}  // namespace client_lib::testing
