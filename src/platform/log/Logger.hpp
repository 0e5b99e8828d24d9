#pragma once

// The unified log: component loggers writing records to sinks.
//
// Threading: everything here may be called from any thread. A Logger is immutable; write() formats and calls
// each sink on the calling thread, outside the log's lock, so a sink may be called from several threads at once
// and must guard its own state (MemorySink does). The log's state is never destroyed: threads still running while
// the process exits may log.

#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::log {

enum class Level { debug = 0, info = 1, error = 2 };

const char* levelName(Level level);

// One argument of a log line. Text is private by default (written as "<private>"); numbers and flags are shown.
struct Arg {
  std::variant<std::string, long long, bool> value;

  Arg(std::string text) : value(std::move(text)) {}
  Arg(std::string_view text) : value(std::string(text)) {}
  Arg(const char* text) : value(std::string(text)) {}
  Arg(bool flag) : value(flag) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(T number) : value(static_cast<long long>(number)) {}

  bool isText() const { return std::holds_alternative<std::string>(value); }
  const std::string& text() const { return std::get<std::string>(value); }
  long long number() const { return std::get<long long>(value); }
  bool flag() const { return std::get<bool>(value); }
};

// One written line: where it came from, the format and its raw arguments, and the message as stored.
struct Record {
  Level level;
  std::string subsystem;
  std::string category;
  std::string format;
  std::vector<Arg> args;
  std::string message;  // the format filled in, private text shown as "<private>" unless enabled
};

// Fills a printf-style format: %s (text), %d %ld %lld (numbers), %{bool}d (true/false),
// %{public}s and %{private}s (explicit privacy), %% (a percent sign).
std::string render(std::string_view format, const std::vector<Arg>& args, bool showPrivate);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Keeps every record in memory; tests read them back.
class MemorySink : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<Record> records() const;
  std::vector<Record> records(std::string_view category) const;
  std::vector<std::string> formats(std::string_view category = {}) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

struct Config {
  Level minimum = Level::info;
  bool showPrivate = false;
};

// The configuration in force: from LUMORA_LOG_LEVEL and LUMORA_LOG_PRIVATE, read at first use.
Config config();
void setConfig(Config config);
// Reads the environment again; throws platform::SettingsError for a value it does not know.
void configureFromEnvironment();

// Sinks: by default the systemd journal when one runs, standard error otherwise.
void addSink(std::shared_ptr<Sink> sink);
void removeSink(const std::shared_ptr<Sink>& sink);
void setDefaultSinkEnabled(bool enabled);

// A logger of one component on the unified log.
class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }
  bool isEnabled(Level level) const;
  // Writes unconditionally; callers use the LOG_* macros so that arguments are formed only when enabled.
  void write(Level level, std::string_view format, std::vector<Arg> args) const;

 private:
  std::string subsystem_;
  std::string category_;
};

// Captures every record written while it lives; restores the previous configuration afterwards.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level minimum = Level::debug, bool showPrivate = false);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  MemorySink& sink() { return *sink_; }

 private:
  std::shared_ptr<MemorySink> sink_;
  Config previous_;
};

}  // namespace platform::log

// Arguments are evaluated only when the level is enabled.
#define LUMORA_LOG(logger, level, format, ...)                                \
  do {                                                                        \
    const ::platform::log::Logger& lumora_log_logger_ = (logger);             \
    if (lumora_log_logger_.isEnabled(level))                                  \
      lumora_log_logger_.write(level, format, {__VA_ARGS__});                 \
  } while (false)
#define LOG_DEBUG(logger, ...) LUMORA_LOG(logger, ::platform::log::Level::debug, __VA_ARGS__)
#define LOG_INFO(logger, ...) LUMORA_LOG(logger, ::platform::log::Level::info, __VA_ARGS__)
#define LOG_ERROR(logger, ...) LUMORA_LOG(logger, ::platform::log::Level::error, __VA_ARGS__)
