#pragma once

// The two programs the window benchmark starts, as modes of its own
// executable. Each opens an 800×600 window with a web view and, when its page
// has loaded (load-changed FINISHED), writes "loaded NANOSECONDS" (the
// monotonic clock) on standard output, then idles until it is stopped.
// - vesk: the product's window: the shell's GTK layer, builder and modules,
//   the product's description with the embedded web interface;
// - bare: a plain WebKitGTK view on the default context showing a small page.

namespace vesk_bench {

[[noreturn]] void run_vesk_window();
[[noreturn]] void run_bare_window();

}  // namespace vesk_bench
