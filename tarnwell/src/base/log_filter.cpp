// The log filter: comma-separated directives "level", "target", "target=level"
// (optionally with a "[span{field=value}]" condition, which this program does
// not support and reports as ignored).
#include "base/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tarnwell::log {

namespace {

// kInvalidLevel and kOff lie outside the Level range 0 to 4, so parse_level can return them in the
// same int as a real level.
constexpr int kInvalidLevel = -2;
constexpr int kOff = -1;

// A level by name (any case) or by its digit: kOff, a Level value, or
// kInvalidLevel.
int parse_level(std::string_view word) {
  std::string lower;
  for (char c : word) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "off" || lower == "0") return kOff;
  if (lower == "error" || lower == "1") return static_cast<int>(Level::Error);
  if (lower == "warn" || lower == "2") return static_cast<int>(Level::Warn);
  if (lower == "info" || lower == "3") return static_cast<int>(Level::Info);
  if (lower == "debug" || lower == "4") return static_cast<int>(Level::Debug);
  if (lower == "trace" || lower == "5") return static_cast<int>(Level::Trace);
  return kInvalidLevel;
}

// Callers must have ruled out kInvalidLevel first; only kOff becomes an empty level, which means
// the directive turns its target off.
std::optional<Level> to_level(int code) {
  if (code == kOff) return std::nullopt;
  return static_cast<Level>(code);
}

bool is_target_char(unsigned char c) {
  // Every byte at or above 0x80 passes without any check, so non-ASCII targets are accepted byte
  // by byte; ':' lets targets such as "tarnwell::vad" through.
  return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c >= 0x80;
}

// Ranks directives: those with a target before those without, longer
// targets first. Equal rank keeps insertion order (later replaces earlier
// beforehand, so ties never remain).
bool more_specific(const Directive& a, const Directive& b) {
  if (a.target.has_value() != b.target.has_value()) return a.target.has_value();
  if (a.target && b.target) return a.target->size() > b.target->size();
  return false;
}

// Directive targets compare as optionals, so two untargeted directives also count as the same;
// "debug,warn" keeps only warn.
void add_directive(std::vector<Directive>& list, Directive d) {
  auto same = std::find_if(list.begin(), list.end(),
                           [&](const Directive& other) { return other.target == d.target; });
  if (same != list.end()) {
    *same = std::move(d);
  } else {
    list.push_back(std::move(d));
  }
}

// Parses one directive piece; on failure returns the parser's reason.
std::variant<Directive, std::string> parse_directive(std::string_view piece) {
  // A bare level such as "warn" or "off" becomes a directive without a target, which applies to
  // every target.
  if (int code = parse_level(piece); code != kInvalidLevel) {
    Directive d;
    d.level = to_level(code);
    return d;
  }
  std::string_view head = piece;
  std::optional<std::string_view> level_word;
  // The level follows the last '=' that stands outside a span condition.
  int depth = 0;
  std::size_t eq = std::string_view::npos;
  // For "a[s{x=1}]=debug" the '=' inside the brackets is skipped at depth 1, so the level word is
  // "debug" and the head is "a[s{x=1}]".
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '[') ++depth;
    if (head[i] == ']') --depth;
    if (head[i] == '=' && depth == 0) eq = i;
  }
  if (eq != std::string_view::npos) {
    level_word = head.substr(eq + 1);
    head = head.substr(0, eq);
  }
  Directive d;
  if (level_word) {
    int code = parse_level(*level_word);
    if (code == kInvalidLevel) return std::string("invalid level filter `") + std::string(*level_word) + "`";
    d.level = to_level(code);
  } else {
    // A target given without "=level" enables all of its events.
    d.level = Level::Trace;
  }
  std::size_t bracket = head.find('[');
  std::string_view target = head.substr(0, bracket);
  if (bracket != std::string_view::npos) {
    // head cannot be empty here because a '[' was found in it, so back() has a byte to read.
    if (head.back() != ']') return std::string("invalid filter directive");
    return std::string("span and field conditions are not supported");
  }
  // A piece such as "=info" leaves an empty target and is rejected.
  if (target.empty()) return std::string("invalid filter directive");
  for (char c : target) {
    if (!is_target_char(static_cast<unsigned char>(c))) return std::string("invalid filter directive");
  }
  d.target = std::string(target);
  return d;
}

}  // namespace

Filter Filter::from_env_value(const char* value, const Report& report) {
  Filter filter;
  // A null value yields no pieces, so the defaults below apply alone.
  std::string_view text = value ? std::string_view(value) : std::string_view();
  std::size_t start = 0;
  while (value != nullptr && start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // Empty pieces, as in "info,,warn" or a trailing comma, are skipped without a report.
    if (!piece.empty()) {
      auto parsed = parse_directive(piece);
      if (auto* d = std::get_if<Directive>(&parsed)) {
        add_directive(filter.directives_, std::move(*d));
      } else {
        std::string line = "ignoring `" + std::string(piece) + "`: " + std::get<std::string>(parsed);
        if (report) {
          report(line);
        } else {
          line.push_back('\n');
          std::fputs(line.c_str(), stderr);
          std::fflush(stderr);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // When nothing valid was given, every target logs errors only.
  if (filter.directives_.empty()) {
    Directive all;
    all.level = Level::Error;
    filter.directives_.push_back(all);
  }
  Directive own;
  own.target = "tarnwell";
  own.level = Level::Info;
  // This is added after the user's directives, so it replaces any given for exactly "tarnwell"; a
  // longer one such as "tarnwell::vad=debug" still wins for that target after sorting.
  add_directive(filter.directives_, own);
  // Sorting runs after every directive is in, so enabled meets the most specific match first.
  // Distinct targets of the same length can never both be prefixes of one target, so their order
  // does not matter.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(), more_specific);
  return filter;
}

// The first directive whose target is a byte prefix of `target` decides. With "tarnwell=info" (2),
// a Debug (1) event fails 1 >= 2, and "tarnwellx" also matches. When no directive matches, the
// result is false.
bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    if (d.target && target.substr(0, d.target->size()) != *d.target) continue;
    return d.level.has_value() && static_cast<int>(level) >= static_cast<int>(*d.level);
  }
  return false;
}

}  // namespace tarnwell::log
