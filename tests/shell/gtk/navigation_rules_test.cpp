/*
 * Checks the decision taken for a navigation: load it in the view, refuse it, or open it outside.
 * Small builders make a request for a link click or a script navigation and then change one
 * property at a time. A single table pairs requests with verdicts, and decide_navigation is judged
 * by its return value alone.
 */
#include "shell/gtk/navigation_rules.hpp"

#include <gtest/gtest.h>

namespace vesk_shell::gtk {
namespace {

struct Case {
    const char* name;
    NavigationRequest request;
    NavigationVerdict verdict;
};

NavigationRequest link(std::string_view uri, bool new_window = false,
                       std::string_view target = "") {
    NavigationRequest r;
    r.uri = uri;
    r.new_window = new_window;
    r.target = target;
    // The base case is a plain click with the left button; the other builders start from it and
    // vary the button or a modifier.
    r.link_clicked = true;
    r.mouse_button = 1;
    return r;
}

// The request is taken by value and returned, so calls can be nested: Alt with Control is built by
// applying this twice.
NavigationRequest with(NavigationRequest r, bool NavigationRequest::*flag) {
    r.*flag = true;
    return r;
}

NavigationRequest button(NavigationRequest r, unsigned b) {
    r.mouse_button = b;
    return r;
}

// The click fields keep their defaults, which makes this a navigation without a link click.
NavigationRequest scripted(std::string_view uri, bool new_window = false) {
    NavigationRequest r;
    r.uri = uri;
    r.new_window = new_window;
    return r;
}

TEST(NavigationRules, OurPagesLoadEverythingElseIsRefusedOrOpenedOutside) {
    using V = NavigationVerdict;
    using R = NavigationRequest;
    // Opening outside takes several things at once: a clicked link, button 1, neither Alt nor
    // Super, a _blank target or Control or Shift, and one of the schemes https, http, mailto or
    // tel in any letter case. Rows come in near pairs that break one condition, such as button 2
    // on an otherwise accepted _blank link. Our own host loads in place but is refused in a new
    // view.
    const Case cases[] = {
        {"our page", scripted("vesk://app/index.html"), V::load},
        {"our page by a link", link("vesk://app/settings"), V::load},
        {"our origin alone", scripted("vesk://app"), V::load},
        {"another host of our scheme", scripted("vesk://other/index.html"), V::refuse},
        {"a look-alike host", scripted("vesk://app.example/"), V::refuse},
        {"our page in a new view", link("vesk://app/index.html", true, "_blank"), V::refuse},
        {"script navigation away", scripted("https://example.org/"), V::refuse},
        {"window.open", scripted("https://example.org/", true), V::refuse},
        {"plain click on https", link("https://example.org/"), V::refuse},
        {"_blank https", link("https://example.org/", true, "_blank"), V::open_outside},
        {"_blank upper-case scheme", link("HTTPS://example.org/", true, "_blank"), V::open_outside},
        {"_blank http", link("http://example.org/", true, "_blank"), V::open_outside},
        {"_blank mailto", link("mailto:a@example.org", true, "_blank"), V::open_outside},
        {"_blank tel", link("tel:+331", true, "_blank"), V::open_outside},
        {"named target", link("https://example.org/", true, "other"), V::refuse},
        {"Control click", with(link("https://example.org/"), &R::control), V::open_outside},
        {"Shift click", with(link("mailto:a@example.org"), &R::shift), V::open_outside},
        {"Alt with Control", with(with(link("https://example.org/"), &R::control), &R::alt),
         V::refuse},
        {"Super on _blank", with(link("https://example.org/", true, "_blank"), &R::super),
         V::refuse},
        {"middle button", button(link("https://example.org/", true, "_blank"), 2), V::refuse},
        {"no button", button(link("https://example.org/", true, "_blank"), 0), V::refuse},
        {"_blank file", link("file:///etc/passwd", true, "_blank"), V::refuse},
        {"Control click on ftp", with(link("ftp://example.org/"), &R::control), V::refuse},
        {"_blank javascript", link("javascript:alert(1)", true, "_blank"), V::refuse},
        {"_blank data", link("data:text/html,x", true, "_blank"), V::refuse},
        {"scheme prefix only", link("https", true, "_blank"), V::refuse},
        {"Control on a script navigation", with(scripted("https://example.org/"), &R::control),
         V::refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_navigation(c.request), c.verdict) << c.name;
    }
}

}  // namespace
}  // namespace vesk_shell::gtk
