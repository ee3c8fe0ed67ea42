// The single-instance guard: one listening local socket per user (and per data root), named after
// the application's identifier. The first copy listens; a later copy connects, hands over its
// arguments and working folder, and ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora_launcher::shell::single_instance {

struct Message {
  std::vector<std::string> args;
  std::string cwd;
};

enum class Outcome {
  Primary,    // this copy holds the guard; `on_message` is called for each later copy
  Forwarded,  // another copy holds it and has received our message: end this copy
  Unanswered,  // a copy of the same user holds it but did not take our message in time: end this copy
  Unavailable,  // no guard could be set up (the copy runs unguarded)
};

// The abstract socket name for `identifier`, the current user and `scope`.
std::string socket_name(std::string_view identifier, std::string_view scope);

// What the holder does with a later copy's message, on the guard's own thread. While the holder
// takes copies it calls `answer` (which tells the copy "handed over" and reports whether the copy
// got that) and keeps the message if it did, and returns true; once its exit has been asked for
// it returns false without calling `answer`: the copy is told that the holder is ending, waits
// for its end and then holds the guard itself.
using OnMessage = std::function<bool(Message message, const std::function<bool()>& answer)>;

// Becomes the primary or forwards `self` to it. A message over the bound (1 MiB) is cut to fit: the
// working folder and as many of the arguments as fit, in their order.
Outcome acquire(const std::string& name, const Message& self, OnMessage on_message, std::string* error);

// This process's arguments after the program path, and its working folder.
Message own_message();

}  // namespace vellora_launcher::shell::single_instance
