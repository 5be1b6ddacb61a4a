/*
 * Fills and searches the tables that map names to handlers, for the program's commands and for a
 * module's operations. Module passes its operations on to a CommandTable of its own, and the
 * adding methods return the object so that calls can be chained.
 */
#include "shell/core/command.hpp"

namespace vesk_shell {

// A name has one entry, whichever kind of handler it holds: adding "a" again, here or through
// add_deferred, silently replaces the first handler.
CommandTable& CommandTable::add(std::string name, Handler handler) {
    entries_.insert_or_assign(std::move(name), CommandEntry(std::move(handler)));
    return *this;
}

CommandTable& CommandTable::add_deferred(std::string name, DeferredHandler handler) {
    entries_.insert_or_assign(std::move(name), CommandEntry(std::move(handler)));
    return *this;
}

// The pointer leads into the map, so it lasts only while the table keeps that entry.
const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

// Marks are kept apart from the entries, so a name can be marked before its handler is added.
CommandTable& CommandTable::secret_arguments(std::string name) {
    secret_arguments_.insert(std::move(name));
    return *this;
}

bool CommandTable::has_secret_arguments(std::string_view name) const noexcept {
    return secret_arguments_.find(name) != secret_arguments_.end();
}

Module& Module::command(std::string operation, Handler handler) {
    operations_.add(std::move(operation), std::move(handler));
    return *this;
}

Module& Module::deferred(std::string operation, DeferredHandler handler) {
    operations_.add_deferred(std::move(operation), std::move(handler));
    return *this;
}

Module& Module::on_setup(std::function<void(const AppHandle&)> setup) {
    setup_ = std::move(setup);
    return *this;
}

Module& Module::on_page_load(std::function<void(std::string_view window_label)> page_load) {
    page_load_ = std::move(page_load);
    return *this;
}

std::string not_found_text(std::string_view command) {
    std::string text = "Command ";
    text.append(command);
    text.append(" not found");
    return text;
}

}  // namespace vesk_shell
