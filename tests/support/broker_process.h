#pragma once
// `quorix broker serve` started by a test as the service manager runs it,
// and requests to its sockets as the web applications' system users.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace quorix::testing {

// Starts the broker with 1,024 descriptors and `env` on top of the test's
// environment; answers its pid once its sockets are there.
pid_t startBroker(const std::map<std::string, std::string>& env = {});
// Waits for the last socket the broker makes.
void waitForBrokerSockets();
// SIGTERM; true when the broker then ended with status 0 within `limit`.
// One that does not is killed.
bool endBroker(pid_t pid, std::chrono::milliseconds limit);

// Sends one request to /run/quorix/<app>.sock as the system user `user` and
// returns the reply ("no such user" when the rig lacks it).
std::string askApp(const std::string& app, const char* user, const std::string& request);

}  // namespace quorix::testing
