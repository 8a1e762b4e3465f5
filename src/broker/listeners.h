#pragma once
#include <vector>

#include "broker/broker.h"

namespace quorix::broker {

// One listening socket per application whose user exists, owned by that
// user: the inherited one when it is still the application's socket, else a
// new one. On failure nothing is left behind and the error is thrown.
std::vector<Listening> openListeners(const Config& cfg);

// Removes the socket files and closes the sockets: new clients find no
// socket, and those still queued are turned away at once.
void removeListeners(std::vector<Listening>& open);

}  // namespace quorix::broker
