/*
 * Stores security directives and joins them into one header value. Callers fill a Csp through
 * insert, which keeps each name once, and csp_header then walks the directives in stored order and
 * adds the script hashes to whichever script-src ends up in the text.
 */
#include "shell/core/csp.hpp"

#include <utility>

namespace vesk_shell {

void Csp::insert(std::string name, std::string sources) {
    for (CspDirective& directive : directives) {
        // Names are compared byte for byte. A match is overwritten in place, so the directive
        // keeps its position in the header.
        if (directive.name == name) {
            directive.sources = std::move(sources);
            return;
        }
    }
    directives.push_back(CspDirective{std::move(name), std::move(sources)});
}

std::string csp_header(const Csp& policy, std::span<const std::string_view> script_hashes) {
    // Used when the policy stores no script-src: hashes H1 and H2 give "'self' H1 H2".
    std::string script_sources = "'self'";
    for (std::string_view hash : script_hashes) {
        script_sources.push_back(' ');
        script_sources.append(hash);
    }
    std::string out;
    bool script_src_written = false;
    for (const CspDirective& directive : policy.directives) {
        if (!out.empty()) {
            out.append("; ");
        }
        out.append(directive.name);
        out.push_back(' ');
        if (directive.name == "script-src") {
            // A stored script policy keeps its sources and gains the hashes.
            out.append(directive.sources);
            for (std::string_view hash : script_hashes) {
                out.push_back(' ');
                out.append(hash);
            }
            script_src_written = true;
        } else {
            out.append(directive.sources);
        }
    }
    // An empty policy without hashes still yields "script-src 'self'".
    if (!script_src_written) {
        if (!out.empty()) {
            out.append("; ");
        }
        out.append("script-src ");
        out.append(script_sources);
    }
    return out;
}

}  // namespace vesk_shell
