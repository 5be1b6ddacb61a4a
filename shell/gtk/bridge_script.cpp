/*
 * Holds the JavaScript of the page bridge as one raw string and hands out a view of it. The script
 * returns at once when the handler named vesk is missing or the bridge is already defined on the
 * window. A call goes from invoke through invokeText, which turns the arguments into JSON text and
 * posts them; the answer comes back as text, which invoke parses. Events travel the other way:
 * listen first registers with the host, then files the handler in the listeners map under the id
 * it got, and emit looks that map up by event name.
 */
#include "shell/gtk/bridge_script.hpp"

namespace vesk_shell::gtk {
namespace {

// Everything the bridge needs from the page's globals is taken before any
// script of the page runs, so a page that later replaces JSON, Map or
// Object.defineProperty does not change it.
constexpr std::string_view script = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vesk;
  if (!channel || Object.prototype.hasOwnProperty.call(window, "__veskShell")) {
    return;
  }
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const toList = Array.from;
  const later = window.setTimeout.bind(window);
  const resolve = Promise.resolve.bind(Promise);
  const reject = Promise.reject.bind(Promise);
  const thenOf = Function.prototype.call.bind(Promise.prototype.then);

  // Event name -> Map(listener id -> handler).
  const listeners = new Map();

  const reasonText = (error) => {
    if (typeof error === "string") {
      return error;
    }
    if (error !== null && typeof error === "object" && typeof error.message === "string") {
      return error.message;
    }
    return String(error);
  };

  // Arguments and answers cross as JSON text: WebKit's own conversion of
  // objects does not keep the order of their members. invokeText settles
  // with the answer's text as it came (null for none), so that a caller can
  // tell an answer it already holds without parsing it again.
  const invokeText = (cmd, args) => {
    let sent;
    try {
      const text = stringify(args === undefined ? {} : args);
      if (typeof text !== "string") {
        return reject("invalid args: not representable as JSON");
      }
      sent = post({ cmd: String(cmd), args: text });
    } catch (error) {
      return reject(reasonText(error));
    }
    return thenOf(
      resolve(sent),
      (answer) => (typeof answer === "string" ? answer : null),
      (error) => reject(reasonText(error)),
    );
  };

  const invoke = (cmd, args) =>
    thenOf(invokeText(cmd, args), (text) => (text === null ? null : parse(text)));

  const listen = (name, handler) => {
    if (typeof handler !== "function") {
      return reject("listen needs a handler function");
    }
    const event = String(name);
    return thenOf(invoke("plugin:event|listen", { event }), (id) => {
      let forEvent = listeners.get(event);
      if (forEvent === undefined) {
        forEvent = new Map();
        listeners.set(event, forEvent);
      }
      forEvent.set(id, handler);
      return async () => {
        const current = listeners.get(event);
        if (current !== undefined) {
          current.delete(id);
          if (current.size === 0) {
            listeners.delete(event);
          }
        }
        await invoke("plugin:event|unlisten", { event, id });
      };
    });
  };

  const emit = (name, payloadText) => {
    const forEvent = listeners.get(String(name));
    if (forEvent === undefined) {
      return;
    }
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      return;
    }
    for (const handler of toList(forEvent.values())) {
      try {
        handler(payload);
      } catch (error) {
        // Reported like any uncaught error, without stopping the others.
        later(() => {
          throw error;
        });
      }
    }
  };

  defineProperty(window, "__veskShell", {
    value: freeze({ invoke, invokeText, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  defineProperty(window, "__veskEmit", {
    value: emit,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace

// The view covers a string literal, so it stays valid for the life of the process and its data()
// ends in a NUL. Two orders inside the script matter. emit copies the handlers to a list before it
// calls them, so a handler that unlistens or adds another during the call does not disturb the
// round in progress. The unlisten function drops the local entry before it tells the host, so the
// handler hears no later event even while the host's answer is pending.
std::string_view bridge_script() {
    return script;
}

}  // namespace vesk_shell::gtk
