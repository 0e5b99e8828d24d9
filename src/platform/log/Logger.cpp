/*
 * Holds the process-wide log state and carries each record from a Logger to its sinks. The state
 * is built on first use from the environment in non-strict mode, so unknown values fall back to
 * the defaults, and it picks the journal or standard error as the default sink. setConfig, addSink
 * and the other setters change it under one mutex, while the minimum level is mirrored in an
 * atomic so isEnabled reads it without the lock. Logger::write copies the sink list and privacy
 * flag under the lock, renders the message once, then calls each sink outside the lock.
 */
#include "platform/log/Logger.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <dlfcn.h>
#include <sys/uio.h>
#include <syslog.h>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"

namespace platform::log {
namespace {

// An unset variable reads as empty text, which readEnvironment treats the same as the default.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// With strict false an unknown value is ignored and Config's default is kept (info, private text
// hidden); with strict true it throws SettingsError. For example LUMORA_LOG_LEVEL=verbose gives
// info when read at first use but throws from configureFromEnvironment.
Config readEnvironment(bool strict) {
  Config c;
  const std::string level = environment("LUMORA_LOG_LEVEL");
  if (level == "debug") {
    c.minimum = Level::debug;
  } else if (level == "error") {
    c.minimum = Level::error;
  } else if (level.empty() || level == "info") {
    c.minimum = Level::info;
  } else if (strict) {
    throw SettingsError("LUMORA_LOG_LEVEL must be debug, info or error, not \"" + level + "\"");
  }
  const std::string priv = environment("LUMORA_LOG_PRIVATE");
  // Only the exact text "1" shows private text; "0" and empty hide it, and any other value hides
  // it too unless strict.
  if (priv == "1") {
    c.showPrivate = true;
  } else if (!priv.empty() && priv != "0" && strict) {
    throw SettingsError("LUMORA_LOG_PRIVATE must be 0 or 1, not \"" + priv + "\"");
  }
  return c;
}

// The message with every control character (C0, DEL) written as an escape, so that text from outside (a
// server's message, say) can neither start a forged line nor send terminal codes.
std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII and every byte from 0x80 up pass unchanged, so multi-byte UTF-8 stays
    // intact; only C0 bytes and DEL are rewritten.
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // Any other control byte becomes a two-digit lower-case hex escape, so byte 0x1b is written
      // as \x1b.
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    }
  }
  return out;
}

class StderrSink : public Sink {
 public:
  void write(const Record& r) override {
    // The seconds come from strftime and the millisecond remainder of the epoch count is appended,
    // so 1234 ms past a whole second shows as .234.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant localtime_r is used because write may run on several threads at once.
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    // Only the rendered message is escaped; subsystem and category are written as they are.
    std::fprintf(stderr, "%s.%03lld [%s] %s/%s: %s\n", stamp, static_cast<long long>(ms), levelName(r.level),
                 r.subsystem.c_str(), r.category.c_str(), escapeControls(r.message).c_str());
  }
};

// The systemd journal, through libsystemd's sd_journal_sendv. The library is opened only when a journal runs, so
// a process without one never loads it (nor the compression and crypto libraries behind it).
class JournalSink : public Sink {
 public:
  using SendV = int (*)(const struct iovec*, int);

  // The journal's send function, or null when libsystemd cannot be loaded.
  static SendV load() {
    // RTLD_LOCAL keeps libsystemd's symbols out of the global namespace; the handle is not closed
    // here, so the returned function stays usable.
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    // A library without sd_journal_sendv also yields null, which makeDefaultSink treats like a
    // library that did not load.
    return reinterpret_cast<SendV>(dlsym(library, "sd_journal_sendv"));
  }

  explicit JournalSink(SendV send) : send_(send) {}

  void write(const Record& r) override {
    // Levels map to syslog priorities: error to LOG_ERR, info to LOG_INFO, debug to LOG_DEBUG.
    const int priority = r.level == Level::error ? LOG_ERR : r.level == Level::info ? LOG_INFO : LOG_DEBUG;
    // Each field goes with its length, so the journal keeps the message whole (a NUL or a line break in it
    // included) where a printf-style field would end at the first NUL.
    const std::string fields[] = {"MESSAGE=" + r.message, "PRIORITY=" + std::to_string(priority),
                                  "SUBSYSTEM=" + r.subsystem, "CATEGORY=" + r.category,
                                  "SYSLOG_IDENTIFIER=lumora-widget"};
    // The iovecs point into fields, which lives on this frame until after the send call returns.
    iovec vector[std::size(fields)];
    for (std::size_t i = 0; i < std::size(fields); ++i)
      vector[i] = {const_cast<char*>(fields[i].data()), fields[i].size()};
    send_(vector, static_cast<int>(std::size(fields)));
  }

 private:
  SendV send_;
};

// The journal when one runs and libsystemd loads, standard error otherwise.
std::shared_ptr<Sink> makeDefaultSink() {
  // The socket is checked first so libsystemd is loaded only where a journal could receive the
  // records.
  if (std::filesystem::exists("/run/systemd/journal/socket"))
    if (const auto send = JournalSink::load()) return std::make_shared<JournalSink>(send);
  return std::make_shared<StderrSink>();
}

// Members initialise in declaration order, so minimum is built from config after readEnvironment
// has filled it. config, defaultSink, defaultEnabled and sinks are read and written only under
// mutex; minimum is the lock-free copy that isEnabled reads.
struct State {
  std::mutex mutex;
  Config config = readEnvironment(false);
  std::shared_ptr<Sink> defaultSink = makeDefaultSink();
  bool defaultEnabled = true;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::atomic<int> minimum{static_cast<int>(config.minimum)};
};

State& state() {
  // Never destroyed: threads still running while the process exits may log.
  static NoDestructor<State> s;
  return *s;
}

}  // namespace

// The return after the switch is reached only for a value outside the three named cases, such as
// one cast from an integer.
const char* levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::error:
      return "error";
  }
  return "?";
}

// Walks the format once, taking one argument per conversion in order. A conversion is '%', an
// optional '{annotation}', any run of l, h or z, then one letter that matters only for privacy
// ('s'). An unclosed brace or a format ending mid-conversion copies the rest literally. Extra
// arguments are ignored; a missing one writes "<missing>". For example "%{public}s has %lld" with
// "a" and 3 gives "a has 3".
std::string render(std::string_view format, const std::vector<Arg>& args, bool showPrivate) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  auto take = [&]() -> const Arg* { return next < args.size() ? &args[next++] : nullptr; };
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::string annotation;
    if (j < format.size() && format[j] == '{') {
      const std::size_t close = format.find('}', j);
      if (close == std::string_view::npos) {
        out += format.substr(i);
        break;
      }
      annotation = std::string(format.substr(j + 1, close - j - 1));
      j = close + 1;
    }
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'z')) ++j;
    if (j >= format.size()) {
      out += format.substr(i);
      break;
    }
    const char conversion = format[j];
    const Arg* arg = take();
    if (!arg) {
      out += "<missing>";
    } else if (annotation == "bool") {
      // The bool annotation accepts any kind: a flag as itself, a number as nonzero, text as
      // nonempty.
      const bool b = std::holds_alternative<bool>(arg->value) ? arg->flag()
                     : std::holds_alternative<long long>(arg->value) ? arg->number() != 0
                                                                     : !arg->text().empty();
      out += b ? "true" : "false";
    } else if (arg->isText()) {
      // Text is private unless marked public: %s and %{private} hide it, while text under another
      // letter, such as a bare %d, is shown.
      const bool isPrivate = annotation != "public" && (annotation == "private" || conversion == 's');
      out += (isPrivate && !showPrivate) ? std::string("<private>") : arg->text();
    } else if (std::holds_alternative<bool>(arg->value)) {
      // A flag without the bool annotation prints as 1 or 0.
      out += arg->flag() ? "1" : "0";
    } else {
      out += std::to_string(arg->number());
    }
    // Resume at the conversion letter; the loop's ++i then steps past it.
    i = j;
  }
  return out;
}

// Locked because sinks are called from several threads at once, outside the log's lock.
void MemorySink::write(const Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<Record> MemorySink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Record> MemorySink::records(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> out;
  std::copy_if(records_.begin(), records_.end(), std::back_inserter(out),
               [&](const Record& r) { return r.category == category; });
  return out;
}

std::vector<std::string> MemorySink::formats(std::string_view category) const {
  std::vector<std::string> out;
  // An empty category means every record; each records overload takes the lock itself.
  for (const auto& r : category.empty() ? records() : records(category)) out.push_back(r.format);
  return out;
}

void MemorySink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

Config config() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.config;
}

// minimum is stored under the same lock as config, so concurrent setConfig calls leave it matching
// whichever config was stored last.
void setConfig(Config c) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.config = c;
  s.minimum.store(static_cast<int>(c.minimum));
}

// An unknown value throws from readEnvironment before anything is changed.
void configureFromEnvironment() { setConfig(readEnvironment(true)); }

void addSink(std::shared_ptr<Sink> sink) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sinks.push_back(std::move(sink));
}

void removeSink(const std::shared_ptr<Sink>& sink) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Removes by pointer identity, including every copy of the same pointer in the list.
  std::erase(s.sinks, sink);
}

void setDefaultSinkEnabled(bool enabled) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.defaultEnabled = enabled;
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// Compares level numbers (debug 0, info 1, error 2) with a relaxed atomic load and no lock, so a
// disabled level costs only this check.
bool Logger::isEnabled(Level level) const {
  return static_cast<int>(level) >= state().minimum.load(std::memory_order_relaxed);
}

// Copies the sinks and adds the default sink under the lock, then renders and writes outside it,
// so a slow sink never blocks other threads' logging and a sink removed meanwhile may still
// receive this record. The level is not checked here.
void Logger::write(Level level, std::string_view format, std::vector<Arg> args) const {
  auto& s = state();
  std::vector<std::shared_ptr<Sink>> sinks;
  bool showPrivate = false;
  {
    std::lock_guard lock(s.mutex);
    sinks = s.sinks;
    if (s.defaultEnabled) sinks.push_back(s.defaultSink);
    showPrivate = s.config.showPrivate;
  }
  // message starts empty and is filled from the record's own copies of format and args.
  Record record{level, subsystem_, category_, std::string(format), std::move(args), {}};
  record.message = render(record.format, record.args, showPrivate);
  for (const auto& sink : sinks) sink->write(record);
}

// previous_ is read before setConfig so the destructor can restore it; the default sink stays
// enabled during capture.
ScopedCapture::ScopedCapture(Level minimum, bool showPrivate)
    : sink_(std::make_shared<MemorySink>()), previous_(config()) {
  setConfig({minimum, showPrivate});
  addSink(sink_);
}

// The sink is removed before the configuration is restored; nested captures restore the outer
// setting only when destroyed in reverse order.
ScopedCapture::~ScopedCapture() {
  removeSink(sink_);
  setConfig(previous_);
}

}  // namespace platform::log
