/*
 * Runs a throwaway SSH account for tests in the lan node. The constructor creates a user named
 * after the port and starts sshd with a fresh host key; the destructor stops the server, then
 * deletes the user. Files are placed, read and listed in the user's home through shell commands
 * run in lan; shell throws on a non-zero status, while read returns whatever cat printed.
 * newHostKey restarts sshd with a newly generated key, replacing hostKey_.
 */
#include "support/ssh_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/file.h"
#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {

// Port 2222 gives user bkp2222 with home /home/bkp2222.
SshHost::SshHost(int port)
    : port_(port), user_("bkp" + std::to_string(port)), home_("/home/" + user_) {
  // A run that died before its cleanup may have left the account behind.
  // useradd leaves the account locked, which sshd refuses without PAM: "*"
  // unlocks it while still allowing no password.
  shell("mkdir -p /run/sshd; userdel -f -r " + user_ +
        " >/dev/null 2>&1 || true; useradd -m -s /bin/sh " + user_ + " && usermod -p '*' " + user_);
  start();
}

SshHost::~SshHost() {
  // The server is ended before the account is removed; a failing userdel is swallowed so the
  // destructor never throws.
  server_.reset();
  try {
    shell("userdel -f -r " + user_);
  } catch (const std::exception&) {
    // Nothing more to do: the next run of the test removes it first.
  }
}

void SshHost::start() {
  // Any running server is ended first, since the new one binds the same port.
  server_.reset();
  std::string dir = "/tmp/quorix-sshd-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so each start gets its own directory.
  if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  RunResult keygen =
      runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"});
  if (keygen.status != 0) throw std::runtime_error("ssh-keygen: " + keygen.err);
  std::string pub = readFileOrThrow(dir + "/host_key.pub");
  // The .pub file reads "type key comment"; field 1 is the base64 key, and .at throws when it is
  // missing.
  hostKey_ = std::string(split(trim(pub), ' ').at(1));
  // Only this user may log in, by key only, and no pid file is written.
  writeFile(dir + "/sshd_config",
            "Port " + std::to_string(port_) + "\nListenAddress " + kPeerAddress + "\nHostKey " +
                dir +
                "/host_key\nPidFile none\nUsePAM no\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nAllowUsers " +
                user_ + "\n",
            0600);
  server_.emplace(Peer::sshd(dir + "/sshd_config", dir, port_));
}

void SshHost::newHostKey() {
  start();
}

std::string SshHost::shell(const std::string& script, const std::string& input) const {
  // sh -e stops at the first failing command, so a partial script fails as a whole.
  RunResult r = inNode("lan", {"sh", "-ec", script}, input);
  if (r.status != 0) throw std::runtime_error("in lan: " + script + ": " + r.err);
  return r.out;
}

void SshHost::authorize(const std::string& publicKey) const {
  // authorized_keys is replaced, not appended, so only the last authorized key is accepted; the
  // 700 directory and 600 file owned by the user satisfy sshd's default StrictModes.
  shell("install -d -m 700 -o " + user_ + " -g " + user_ + " " + home_ + "/.ssh; f=" + home_ +
            "/.ssh/authorized_keys; cat > $f; chown " + user_ + ": $f; chmod 600 $f",
        publicKey + "\n");
}

void SshHost::put(const std::string& name, const std::string& content) const {
  std::string path = home_ + "/" + name;
  // An existing file of that name is overwritten.
  shell("cat > " + path + "; chown " + user_ + ": " + path, content);
}

std::string SshHost::read(const std::string& name) const {
  // The status goes unchecked: a missing file reads as "".
  return inNode("lan", {"cat", home_ + "/" + name}).out;
}

std::vector<std::string> SshHost::files() const {
  // Only the top level of the home is listed, hidden entries such as .ssh included; sorting gives
  // a stable order to compare.
  std::string listing = shell("find " + home_ + " -mindepth 1 -maxdepth 1 -printf '%f\\n'");
  std::vector<std::string> out;
  for (std::string_view name : split(listing, '\n'))
    if (!name.empty()) out.emplace_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::string SshHost::log() const {
  // Without a running server the log is empty.
  return server_ ? server_->errors() : "";
}

}  // namespace quorix::testing
