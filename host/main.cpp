// vesk-messenger: the desktop program. Reads no argument and no environment
// variable.
#include "host/lib/client.hpp"

int main() {
    client::main();
}
