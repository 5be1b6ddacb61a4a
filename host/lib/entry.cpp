// The product's entry: client::main calls client_lib::run, which starts the
// host with the windowing layer's hooks that this executable links
// (backend_hooks.hpp). Test programs that pass hooks of their own call
// client_lib::run::with_hooks instead and never link this file's object.
#include "host/lib/backend_hooks.hpp"
#include "host/lib/client.hpp"
#include "host/lib/run.hpp"

namespace client_lib {

run::run() {
    with_hooks(backend_hooks());
}

}  // namespace client_lib

namespace client {

void main() {
    client_lib::run();
}

}  // namespace client
