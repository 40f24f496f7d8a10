#include "template/scanner.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/chars.h"
#include "definitions/values.h"
#include "template/stops.h"
#include "template/substitute.h"

namespace meridex {

namespace {

std::string shown(int c) {
  if (c == EOF) return "the end of the template";
  if (c == '\n') return "the line end";
  if (c == ' ') return "a blank";
  if (c < 32 || c > 126) return "a control character";
  return "\"" + std::string(1, static_cast<char>(c)) + "\"";
}

// The next stop of a pass: its offset in the bytes at hand, and its length
// and symbol when they are known in advance (length 0: the pass works it
// out itself).
struct Stop {
  std::size_t at;
  std::size_t length;
  Symbol* symbol;
};

// Stops found by searching the bytes at hand.
struct Searched {
  Stop next(const Source& source, bool copying) {
    const unsigned char* p = find_stop(source.data + source.pos, source.data + source.end, copying);
    return {static_cast<std::size_t>(p - source.data), 0, nullptr};
  }
};

// Stops read from a held template's index, whose last entry stands at its
// end.
struct Indexed {
  const Marker* marker;
  const Marker* last;

  Stop next(const Source& source, bool copying) {
    // Stops that a step read through are passed; a left-out block goes on
    // to its next "&".
    while (marker->at < source.pos) ++marker;
    if (!copying)
      while (marker != last && source.data[marker->at] != '&') ++marker;
    return {marker->at, marker->length, marker->symbol};
  }
};

// One scene's pass: the blocks open at the place reached, and the work for
// each stop. Mapped: it also gathers the line runs of what it writes; a
// pass without them has no trace of that code.
template <bool Mapped>
class Pass {
 public:
  Pass(Definitions& state, Source& source, Output& output, std::size_t passed, const Template::Kinds& kinds,
       LineRuns* lines)
      : S(state), source_(source), output_(output), passed_(passed), kinds_(kinds), lines_(lines) {}

  /// From stop to stop to the end of the template: the run before each stop
  /// is copied while no block is left out, then the stop is taken.
  template <class Stops>
  void walk(Stops stops) {
    for (;;) {
      const Stop stop = stops.next(source_, skip_depth_ == 0);
      if (skip_depth_ == 0) copy_padded(source_.data + source_.pos, source_.data + stop.at);
      source_.pos = stop.at;
      if (stop.at == source_.end) {
        // A streamed template is read on when its block is used up.
        if (!source_.refill()) return finish();
      } else if (stop.length != 0) {
        source_.pos = stop.at + stop.length;
        take(source_.data + stop.at, stop.length, stop.symbol, source_.block_start + stop.at);
      } else {
        step();
      }
    }
  }

 private:
  // A run of the template: held in memory or a block, both padded.
  void copy_padded(const unsigned char* from, const unsigned char* to) {
    output_.put_padded(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
    if constexpr (Mapped)
      if (from != to) {
        // The line feeds of a run are counted by the line count itself, so
        // that each byte of the template is counted once.
        const std::size_t at = source_.block_start + static_cast<std::size_t>(from - source_.data);
        const std::uint32_t first = source_.line_at(at);
        const std::uint32_t last = source_.line_at(at + static_cast<std::size_t>(to - from));
        lines_->copied(first, last - first,
                       std::string_view(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)));
      }
  }

  // A marker at offset at (on line, when known) wrote symbol's shown form.
  void wrote(const Symbol& symbol, std::size_t at, std::uint32_t line) {
    if constexpr (Mapped)
      if (lines_->changed_by(symbol.shown)) lines_->written(line ? line : source_.line_at(at), symbol.shown, false);
  }

  // Bytes of the template on line written as they are, not as a run.
  void wrote_template(std::string_view bytes, std::uint32_t line) {
    if constexpr (Mapped) lines_->written(line, bytes, true);
  }

  // The line of a place the pass may read past before it is known to need
  // it: counted now when streamed (the block may go), else 0 (counted when
  // asked).
  std::uint32_t line_if_streamed(std::size_t at) const { return source_.streamed() ? source_.line_at(at) : 0; }

  void open_block(double value, std::size_t at, std::uint32_t line) {
    if (value <= 0.0 || skip_depth_ > 0) ++skip_depth_;
    if (open_blocks_++ == 0) {
      outermost_block_ = at;
      outermost_line_ = line ? line : line_if_streamed(at);
    }
  }

  void close_block() {
    if (skip_depth_ > 0) --skip_depth_;
    --open_blocks_;
  }

  void finish() {
    if (open_blocks_ > 0) warn_open_block();
  }

  // A stop whose extent is known, of length bytes, already consumed, at
  // offset at of the template: a marker and the symbol it names, if any, or
  // a closing "&". The one place such a stop is taken, whether an index
  // knew it or a step found it.
  [[gnu::always_inline]] void take(const unsigned char* stop, std::size_t length, Symbol* symbol, std::size_t at) {
    if (symbol) {
      if (*stop == '@') {
        write_value(S, output_, *symbol);
        wrote(*symbol, at, 0);
      } else  // taken even inside a left-out block, so its effects happen there too
        open_block(symbol_value(S, *symbol), at, 0);
    } else if (*stop == '&' && !is_letter(stop[1]) && open_blocks_ > 0) {
      close_block();
    } else {
      take_unusual(stop, length, at);
    }
  }

  // A marker whose name no symbol has (error 11, naming it), or an "&"
  // outside any block: kept out of line, so that take stays small.
  [[gnu::noinline]] void take_unusual(const unsigned char* stop, std::size_t length, std::size_t at) {
    const std::string_view name(reinterpret_cast<const char*>(stop) + 1, length - 2);
    if (*stop == '@')
      write_symbol(S, output_, name);
    else if (is_letter(stop[1]))
      symbol_value(S, name);
    else
      warn_lone_ampersand(at, 0, stop[1]);
  }

  // The stop at source.pos: "@", "&" or a carriage return. Taken whole when
  // the bytes at hand show its extent, else byte by byte, reading on.
  void step() {
    const unsigned char* here = source_.data + source_.pos;
    const std::size_t at = source_.offset();
    const StopFacts facts = stop_facts(S, here, source_.data + source_.end);
    if (facts.end) {
      source_.pos = static_cast<std::size_t>(facts.end - source_.data);
      take(here, static_cast<std::size_t>(facts.end - here), facts.symbol >= 0 ? &S.symbols.at(facts.symbol) : nullptr,
           at);
      return;
    }
    const unsigned char c = *here;
    if (c == '@') {
      const std::uint32_t line = Mapped ? source_.line_at(at) : line_if_streamed(at);
      ++source_.pos;
      name_.clear();
      bool closed = false;
      for (;;) {
        const int ch = read_char(source_);
        if (ch == EOF) break;
        if (ch == '@') {
          closed = true;
          break;
        }
        name_.push_back(static_cast<char>(ch));
        if (name_.size() == TEXT_MAX) break;
      }
      if (closed) {
        Symbol& symbol = require_symbol(S, name_);
        write_symbol(S, output_, symbol);
        wrote(symbol, at, line);
      } else {
        // Not a marker after all: give back every byte collected.
        output_.put("@");
        output_.put(name_);
        wrote_template("@", line);
        wrote_template(name_, line);
        warn_open_at(at, line);
      }
    } else if (c == '&') {
      const std::uint32_t line = line_if_streamed(at);
      ++source_.pos;
      const int d = read_char(source_);  // consumed whatever it is
      if (is_letter(d)) {
        name_.assign(1, static_cast<char>(d));
        for (;;) {
          // The character that ends the name is dropped.
          const int ch = read_char(source_);
          if (name_.size() == TEXT_MAX || !is_name_char(ch)) break;
          name_.push_back(static_cast<char>(ch));
        }
        open_block(symbol_value(S, name_), at, line);
      } else if (open_blocks_ > 0) {
        close_block();
      } else {
        warn_lone_ampersand(at, line, d);
      }
    } else {
      // A carriage return, or a newline that replaced one; its line is
      // taken first, since its block may go when the next byte is read.
      const std::uint32_t line = Mapped ? source_.line_at(at) : 0;
      const char byte = static_cast<char>(read_char(source_));
      output_.put(std::string_view(&byte, 1));
      wrote_template(std::string_view(&byte, 1), line);
    }
  }

  // Whether a warning about the place at offset at is to be composed: a
  // place an earlier scene passed was dealt with then, and past the first
  // few of a kind (or with -q) a warning is only counted.
  bool admit(Warnings::Kind kind, std::size_t at) { return at >= passed_ && S.warnings.admit(kind); }

  // "<template>:<line>" for a warning about the place at offset at, whose
  // line is known (not 0) or at hand.
  std::string place(std::size_t at, std::uint32_t line) const {
    return S.where.file + ":" + std::to_string(line ? line : source_.line_at(at));
  }

  void warn_lone_ampersand(std::size_t at, std::uint32_t line, int next) {
    if (!admit(kinds_.lone_ampersand, at)) return;
    S.warnings.print(place(at, line),
                     "\"&\" outside any block ends a block that is not there: it is left out with "
                     "the character after it (" + shown(next) +
                         "); to write \"&\", define amp = \"&\" and write @amp@");
  }

  void warn_open_at(std::size_t at, std::uint32_t line) {
    if (!admit(kinds_.open_at, at)) return;
    S.warnings.print(place(at, line), "\"@\" without a closing \"@\" within " + std::to_string(TEXT_MAX) +
                                          " characters is copied as text; to write \"@\", define at = \"@\" and "
                                          "write @at@");
  }

  void warn_open_block() {
    if (!admit(kinds_.open_block, outermost_block_)) return;
    S.warnings.print(place(outermost_block_, outermost_line_),
                     std::string("this block has no closing \"&\"") +
                         (skip_depth_ > 0 ? ": everything after it was left out of frame " + std::to_string(S.frame)
                                          : " before the end of the template") +
                         "; end it with a \"&\"");
  }

  Definitions& S;
  Source& source_;
  Output& output_;
  // Where earlier scenes of the same file reached.
  std::size_t passed_;
  const Template::Kinds& kinds_;
  LineRuns* lines_;
  // 64 bits: nesting deeper than this would take more template than exists.
  std::int64_t skip_depth_ = 0;
  // Every block opened and not yet closed, kept or left out, for warnings;
  // and where the outermost of them opened, with its line when streamed.
  std::int64_t open_blocks_ = 0;
  std::size_t outermost_block_ = 0;
  std::uint32_t outermost_line_ = 0;
  std::string name_;
};

// Points errors at the pass's line for as long as the pass runs.
class CountLinesWith {
 public:
  CountLinesWith(Where& where, const LineCounter& counter) : where_(where) { where_.counter = &counter; }
  ~CountLinesWith() { where_.counter = nullptr; }
  CountLinesWith(const CountLinesWith&) = delete;
  CountLinesWith& operator=(const CountLinesWith&) = delete;

 private:
  Where& where_;
};

}  // namespace

void Template::scan(Definitions& S, Output& out, LineRuns* lines) {
  if (!kinds_known_) {
    kinds_.lone_ampersand = S.warnings.kind(S.where.file, "places with \"&\" outside any block");
    kinds_.open_at = S.warnings.kind(S.where.file, "places with \"@\" without a closing \"@\"");
    kinds_.open_block = S.warnings.kind(S.where.file, "blocks without a closing \"&\"");
    kinds_known_ = true;
  }
  Source source;
  CountLinesWith counting(S.where, source);
  const std::vector<Marker>* index = file_.begin(S, source);
  if (lines) {
    lines->clear();
    Pass<true> pass(S, source, out, file_.passed(), kinds_, lines);
    if (index)
      pass.walk(Indexed{index->data(), &index->back()});
    else
      pass.walk(Searched{});
  } else {
    Pass<false> pass(S, source, out, file_.passed(), kinds_, nullptr);
    if (index)
      pass.walk(Indexed{index->data(), &index->back()});
    else
      pass.walk(Searched{});
  }
  file_.reached(source.offset());
}

}  // namespace meridex
