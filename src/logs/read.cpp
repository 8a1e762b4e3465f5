#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/file.h"
#include "core/strings.h"
#include "logs/logs.h"

namespace quorix::logs {

namespace {

// What a journal search looks through.
constexpr int kJournalSearchLines = 20000;

// The tools read the log through the descriptor opened here.
constexpr const char* kPassedFile = "/dev/fd/3";

// Keeps the last lines of a stream as it comes in, so a search whose every
// line matches holds `limit` lines and not the file. Each slot keeps its
// buffer from one line to the next.
class LastLines {
 public:
  explicit LastLines(size_t limit) : slots_(limit) {}

  void feed(std::string_view chunk) {
    for (size_t nl; (nl = chunk.find('\n')) != chunk.npos; chunk.remove_prefix(nl + 1)) {
      if (partial_.empty()) {
        keep(chunk.substr(0, nl));
      } else {
        partial_.append(chunk.substr(0, nl));
        keep(partial_);
        partial_.clear();
      }
    }
    partial_.append(chunk);
  }

  // The lines kept, oldest first.
  std::vector<std::string> finish() {
    if (!partial_.empty()) keep(std::exchange(partial_, {}));
    std::vector<std::string> lines;
    lines.reserve(count_);
    size_t first = (next_ + slots_.size() - count_) % slots_.size();
    for (size_t i = 0; i < count_; i++)
      lines.push_back(std::move(slots_[(first + i) % slots_.size()]));
    return lines;
  }

  void keep(std::string_view line) {
    slots_[next_].assign(line);
    next_ = (next_ + 1) % slots_.size();
    if (count_ < slots_.size()) count_++;
  }

 private:
  std::vector<std::string> slots_;
  std::string partial_;
  size_t next_ = 0, count_ = 0;
};

// "<tool>: <run error>: <what it said>".
Error toolError(const char* tool, const proc::Output& o, std::string_view said) {
  std::string msg = std::string(tool) + ": " + o.failure();
  if (o.started) msg += ": " + proc::trimmed(said);
  return Error(msg);
}

std::vector<std::string> splitLines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  for (std::string_view line : split(text, '\n')) lines.emplace_back(line);
  return lines;
}

// The log opened for the tools. Never through a link, and never anything
// but a regular file: a FIFO would hold tail until the broker's time limit.
UniqueFd openLog(const Source& s) {
  UniqueFd fd(::open(s.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw Error("open " + s.path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw Error("stat " + s.path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw Error(s.path + " is not a regular file");
  return fd;
}

}  // namespace

RunFn& run() {
  static RunFn fn = [](const std::string& name, const std::vector<std::string>& args,
                       const RunIo& io) {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    proc::Streaming streaming;
    streaming.output = io.output;
    streaming.file = io.file;
    return proc::run(argv, streaming, proc::kToolLimit);
  };
  return fn;
}

std::vector<std::string> tail(const Source& source, int n) {
  if (!source.unit.empty()) {
    // -q: a unit with nothing logged would print "-- No entries --", a line
    // the log never held (and one a search could match).
    proc::Output o = run()(
        "journalctl",
        {"-q", "-u", source.unit, "--no-pager", "-o", "short-iso", "-n", std::to_string(n)}, {});
    if (!o.ok()) throw toolError("journalctl", o, o.out + o.err);
    return splitLines(o.out);
  }
  UniqueFd fd = openLog(source);
  proc::Output o = run()("tail", {"-n", std::to_string(n), kPassedFile}, {fd.get(), {}});
  if (!o.ok()) throw toolError("tail", o, o.out + o.err);
  return splitLines(o.out);
}

std::vector<std::string> search(const Source& source, const std::string& query, int limit) {
  // grep takes each line of a query as a pattern of its own, and an empty
  // one matches every line.
  if (query.empty() || query.find('\n') != query.npos)
    throw Error("the query must be one line of text");
  if (limit < 1) return {};
  LastLines last(static_cast<size_t>(limit));
  if (!source.unit.empty()) {
    for (const std::string& line : tail(source, kJournalSearchLines))
      if (line.find(query) != line.npos) last.keep(line);
    return last.finish();
  }
  UniqueFd fd = openLog(source);
  // -a: after a crash a log may hold a NUL byte, and grep would then print
  // only "binary file matches" in place of the lines.
  proc::Output o = run()("grep", {"-a", "-F", "-n", "--", query, kPassedFile},
                         {fd.get(), [&](std::string_view chunk) { last.feed(chunk); }});
  if (o.started && o.status == 1 && !o.signaled) return {};
  if (!o.ok()) throw toolError("grep", o, o.err);
  return last.finish();
}

}  // namespace quorix::logs
