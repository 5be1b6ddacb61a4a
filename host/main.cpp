// vesk-messenger: the desktop program. Reads no argument and no environment
// variable.
#include "host/lib/run.hpp"

int main() {
    client::main();
}
